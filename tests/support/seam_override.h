#pragma once
// A seam (one member of a hook record, or a whole record) set for the life of
// this object; at the end the value it had before comes back, also when the
// test fails half-way.
//
//     test_support::seam_override cdr(call_neighbours.write_cdr, fake_write_cdr);
//     test_support::seam_override all(call_neighbours);   // only saved: the test
//     call_neighbours.hangup = ...;                        // sets what it needs
//
// The type is the seam's own: a captureless lambda passed as the value turns
// into the seam's function pointer.
#include <type_traits>
#include <utility>

namespace test_support {

template <class T>
class seam_override {
public:
    seam_override(T& seam, std::type_identity_t<T> value) : seam_(seam), saved_(seam)
    {
        seam_ = std::move(value);
    }
    explicit seam_override(T& seam) : seam_(seam), saved_(seam) {}
    ~seam_override() { seam_ = std::move(saved_); }
    seam_override(const seam_override&) = delete;
    seam_override& operator=(const seam_override&) = delete;

    // The value the seam had before this object set it.
    const T& saved() const { return saved_; }

private:
    T& seam_;
    T saved_;
};

} // namespace test_support
