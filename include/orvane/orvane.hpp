// SPDX-License-Identifier: Apache-2.0
#pragma once

// Everything a host program needs from Orvane.

#include <orvane/certificate.hpp>
#include <orvane/errors.hpp>
#include <orvane/jose.hpp>
#include <orvane/jwt.hpp>
#include <orvane/key_material.hpp>
#include <orvane/library_info.hpp>
#include <orvane/public_key.hpp>
#include <orvane/sha256.hpp>
#include <orvane/signature.hpp>
