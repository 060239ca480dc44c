// SPDX-License-Identifier: Apache-2.0
// The module's only output: opt-in diagnostic lines on standard error.
#pragma once

#include <string_view>

namespace OrvanePkcs11 {

// Reads ORVANE_PKCS11_DEBUG once more: "1" turns the lines on, anything else off. Called by
// C_Initialize.
void ReadDebugSetting();

// Writes "orvane-pkcs11: MESSAGE" as one line to standard error when ORVANE_PKCS11_DEBUG=1, and
// nothing otherwise: a host such as ssh-agent must never see output of ours by default. Messages
// name files, slots and return codes, never a PIN or key bytes. Thread-safe.
void DebugLog(std::string_view message);

}  // namespace OrvanePkcs11
