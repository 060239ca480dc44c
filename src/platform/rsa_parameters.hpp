// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/secret_bytes.hpp"

namespace Orvane {

// The eight components of an RSA private key, each an unsigned integer, most significant byte first.
struct RSAParameters {
  SecretBytes Modulus;
  SecretBytes Exponent;
  SecretBytes D;
  SecretBytes P;
  SecretBytes Q;
  SecretBytes DP;
  SecretBytes DQ;
  SecretBytes InverseQ;
};

}  // namespace Orvane
