// SPDX-License-Identifier: Apache-2.0
// The texts a certificate's fields are given in: a subject as `openssl req -subj` takes it, a
// subjectAltName entry ("DNS:example.org") and a list of extendedKeyUsage purposes. See
// <orvane/certificate.hpp> for the forms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/x509.hpp"

namespace Orvane {

// The attributes of `subject`, "/TYPE=VALUE/TYPE=VALUE+TYPE=VALUE" with "\" escaping the character
// after it; attributes with an empty value are left out. Throws ArgumentException ("subject") for
// text that does not start with "/", an attribute without "=" or without a type, and a "\" at the
// end. The types and values are checked when the name is built.
std::vector<NameAttribute> ParseSubject(std::string_view subject);

// The subjectAltName entry `name`: "DNS:", "IP:", "email:" or "URI:" and a value of printable ASCII
// without spaces (an IP address is checked when the name is built). Throws ArgumentException
// ("names") otherwise.
GeneralName ParseGeneralName(std::string_view name);

// The purposes of the comma-separated list `usage` (empty: none), each named once. Throws
// ArgumentException ("usage") for an unknown or repeated purpose, an empty item, or timeStamping
// with another purpose.
std::vector<std::string> ParseUsage(std::string_view usage);

}  // namespace Orvane
