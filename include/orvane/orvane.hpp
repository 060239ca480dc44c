#pragma once

// Everything a host program needs from Orvane.

#include <orvane/errors.hpp>
#include <orvane/key_material.hpp>
#include <orvane/signature.hpp>
