// Properties whose getter carries the property's name.
//
// Python names a property after its getter's __name__ unless the property
// was created in a class body (where __set_name__ names it). nanobind
// installs properties after the class exists and makes anonymous getters,
// so without a name Python reports "property '' of 'Model' object has no
// setter". Every property of the module is defined through these helpers.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

namespace vordapy {

template <typename Class, typename Getter, typename... Extra>
Class &read_only_property(Class &cls, const char *name, Getter &&getter, const char *doc, const Extra &...extra) {
    return cls.def_prop_ro(name, std::forward<Getter>(getter), nanobind::for_getter(nanobind::name(name)),
                           nanobind::for_getter(doc), extra...);
}

template <typename Class, typename Getter, typename Setter, typename... Extra>
Class &read_write_property(Class &cls, const char *name, Getter &&getter, Setter &&setter, const char *doc,
                           const Extra &...extra) {
    return cls.def_prop_rw(name, std::forward<Getter>(getter), std::forward<Setter>(setter),
                           nanobind::for_getter(nanobind::name(name)), nanobind::for_getter(doc),
                           nanobind::for_setter(nanobind::name(name)), nanobind::for_setter(doc), extra...);
}

}  // namespace vordapy
