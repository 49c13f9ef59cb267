#pragma once
// Deferred calls: a plain function pointer together with the arguments to
// pass, by value, in one record. Timers carry one; every module that
// schedules work on a timer queue builds one.
#include <atomic>
#include <cstdint>

#include "core/pending_packet.h"
#include "core/shared_string.h"

namespace pbx {

// Which arguments the function of a callback_argument takes.
enum callback_kind : int32_t {
    callback_none = 1,          // f()
    callback_text = 2,          // f(string1)
    callback_integer = 3,       // f(integer)
    callback_dns_answer = 4,    // soap_dns_answer(string1, string2)
    callback_text_integer = 5,  // f(string1, integer)
    callback_three_texts = 6,   // f(string1, string2, string3)
    callback_packet = 7,        // f(new reference to object)
};

// Number of callback_argument records alive in the process.
extern std::atomic<int64_t> callback_argument_count;

struct callback_argument {
    using function_type = void (*)();
    using none_function = void (*)();
    using text_function = void (*)(const shared_string&);
    using integer_function = void (*)(int32_t);
    using text_integer_function = void (*)(const shared_string&, int32_t);
    using three_texts_function = void (*)(const shared_string&, const shared_string&,
                                          const shared_string&);
    // The callee owns the reference it is given and releases it.
    using packet_function = void (*)(pending_packet*);

    // Kind 1 without a function: an empty value that is never called.
    callback_argument();
    explicit callback_argument(none_function f);
    callback_argument(text_function f, const shared_string& text);
    callback_argument(integer_function f, int32_t value);
    // Kind 4: a DNS answer for the bus's soap_dns_answer.
    callback_argument(const shared_string& first, const shared_string& second);
    // Kind 7: takes one reference on packet.
    callback_argument(packet_function f, pending_packet* packet);

    callback_argument(const callback_argument& other);
    callback_argument& operator=(const callback_argument& other);
    // Moves take the strings and the object reference; the source keeps
    // what drop_values leaves (kind, function and integer).
    callback_argument(callback_argument&& other) noexcept;
    callback_argument& operator=(callback_argument&& other) noexcept;
    ~callback_argument();

    // Invokes the function with the arguments of its kind; the callee gets
    // references to this record's own strings. Other kinds do nothing.
    void call();

    // Empties the three strings and drops the object reference; kind,
    // function and integer stay. What clearing or firing a timer leaves.
    void drop_values();

    // Kinds 5 and 6 have no constructor: their users set the fields and
    // store the function with set_function.
    template <typename F>
    void set_function(F f)
    {
        function = reinterpret_cast<function_type>(f);
    }

    int32_t kind = callback_none;
    function_type function = nullptr;
    shared_string string1;
    shared_string string2;
    shared_string string3;
    int32_t integer = 0;
    pending_packet* object = nullptr;
};

} // namespace pbx
