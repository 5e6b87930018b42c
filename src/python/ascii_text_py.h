// A new Python str from pieces of ASCII text, copied once into the string's own
// storage (the renderers write ASCII only, so no decoding pass is needed).
#pragma once
#include <initializer_list>
#include <new>
#include <string_view>

#include "python/python.h"

namespace tvk::py {

inline Ref ascii_text(std::initializer_list<std::string_view> pieces) {
    size_t total = 0;
    for (std::string_view p : pieces) total += p.size();
    if (total > size_t(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    Ref s = check(PyUnicode_New(Py_ssize_t(total), 127));
    auto* out = static_cast<char*>(PyUnicode_DATA(s.get()));
    // A long text (its fresh pages faulted in as it goes) is copied in checked blocks.
    for (std::string_view p : pieces) {
        in_checked_blocks(p.size(), [&](size_t b, size_t e) { std::memcpy(out + b, p.data() + b, e - b); },
                          CHECK_EVERY_BYTES);
        out += p.size();
    }
    return s;
}

// The repr form of an array text: quorvex.ndarray(<body>) dtype=<type name>.
inline Ref repr_text(std::string_view body, std::string_view type_name) {
    return ascii_text({"quorvex.ndarray(", body, ") dtype=", type_name});
}

}  // namespace tvk::py
