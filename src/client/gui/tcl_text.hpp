// Conversion between real UTF-8 and Tcl 8.6 strings, which hold characters beyond U+FFFF as
// UTF-16 surrogate pairs. GUI thread (needs the Tcl library, no interpreter).
#pragma once

#include <string>
#include <string_view>

#include <tcl.h>

namespace zuva {

// A new Tcl object (reference count 0) holding the text; malformed UTF-8 becomes U+FFFD.
Tcl_Obj* new_tcl_string(std::string_view utf8);
// The object's text as real UTF-8 (surrogate pairs joined).
std::string tcl_string(Tcl_Obj* object);

}  // namespace zuva
