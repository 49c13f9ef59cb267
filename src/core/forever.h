#pragma once
// Storage for a global that is built but never destroyed: threads still
// running at exit (blocked on a mutex, draining a queue) find it intact.
// constinit-able when T's default constructor is constexpr.

namespace pbx {

template <class T>
union forever {
    constexpr forever() : value() {}
    ~forever() {}
    T value;
};

} // namespace pbx
