#pragma once
// Basic types shared by every part of the FAST layer.

#include <cstdint>
#include <string>

namespace QuickFAST {

// The id of a template, as it travels in front of every FAST message.
using template_id_t = std::uint32_t;
// A field's id (the FIX tag in most templates files), kept as text.
using field_id_t = std::string;

}  // namespace QuickFAST
