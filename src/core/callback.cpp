/*
 * Stores a deferred call as an untyped function pointer with its argument values, and later casts
 * the pointer back to the type that kind names. Strings are copied or moved, while a packet is
 * shared through counted references. Every constructor raises the count of live records and the
 * destructor lowers it; assignments leave it alone because no record appears or goes.
 */
#include "core/callback.h"

#include "core/neighbours.h"

#include <utility>

namespace pbx {

std::atomic<int64_t> callback_argument_count{0};

namespace {

// Relaxed order suffices because no other data is published through the count.
void count_one() { callback_argument_count.fetch_add(1, std::memory_order_relaxed); }

} // namespace

callback_argument::callback_argument() { count_one(); }

callback_argument::callback_argument(none_function f)
    : kind(callback_none), function(reinterpret_cast<function_type>(f))
{
    count_one();
}

callback_argument::callback_argument(text_function f, const shared_string& text)
    : kind(callback_text), function(reinterpret_cast<function_type>(f)), string1(text)
{
    count_one();
}

callback_argument::callback_argument(integer_function f, int32_t value)
    : kind(callback_integer), function(reinterpret_cast<function_type>(f)), integer(value)
{
    count_one();
}

// function stays null for this kind, so call() has to exempt it from the test for empty values.
callback_argument::callback_argument(const shared_string& first, const shared_string& second)
    : kind(callback_dns_answer), string1(first), string2(second)
{
    count_one();
}

// The caller keeps its own reference and remains responsible for it.
callback_argument::callback_argument(packet_function f, pending_packet* packet)
    : kind(callback_packet), function(reinterpret_cast<function_type>(f)),
      object(pending_packet::add_reference(packet))
{
    count_one();
}

callback_argument::callback_argument(const callback_argument& other)
    : kind(other.kind), function(other.function), string1(other.string1), string2(other.string2),
      string3(other.string3), integer(other.integer),
      object(pending_packet::add_reference(other.object))
{
    count_one();
}

callback_argument& callback_argument::operator=(const callback_argument& other)
{
    if (this == &other)
        return *this;
    kind = other.kind;
    function = other.function;
    string1 = other.string1;
    string2 = other.string2;
    string3 = other.string3;
    integer = other.integer;
    // The new reference first: other may hold the same packet.
    pending_packet* previous = object;
    object = pending_packet::add_reference(other.object);
    pending_packet::release(previous);
    return *this;
}

callback_argument::callback_argument(callback_argument&& other) noexcept
    : kind(other.kind), function(other.function), string1(std::move(other.string1)),
      string2(std::move(other.string2)), string3(std::move(other.string3)), integer(other.integer),
      object(other.object)
{
    // The reference changes hands without a new count; a pointer left in the source would be
    // released twice.
    other.object = nullptr;
    // The emptied source still lives until its own destructor runs, so this record counts as one
    // more.
    count_one();
}

callback_argument& callback_argument::operator=(callback_argument&& other) noexcept
{
    // Without this test a self-move would null object and then release the packet it held.
    if (this == &other)
        return *this;
    kind = other.kind;
    function = other.function;
    string1 = std::move(other.string1);
    string2 = std::move(other.string2);
    string3 = std::move(other.string3);
    integer = other.integer;
    pending_packet* previous = object;
    object = other.object;
    other.object = nullptr;
    pending_packet::release(previous);
    return *this;
}

callback_argument::~callback_argument()
{
    pending_packet::release(object);
    callback_argument_count.fetch_sub(1, std::memory_order_relaxed);
}

void callback_argument::drop_values()
{
    string1.clear();
    string2.clear();
    string3.clear();
    pending_packet::release(object);
}

// The values are not used up, so a record can be called again. The callee reads this record's own
// strings, so it must not clear or destroy the record while it still needs them.
void callback_argument::call()
{
    if (function == nullptr && kind != callback_dns_answer)
        return; // an empty value
    // The cast must restore the exact type the function was stored with, since calling through
    // another is undefined. A record filled by hand with kind 5 must therefore hold a
    // text_integer_function.
    switch (kind) {
    case callback_none:
        reinterpret_cast<none_function>(function)();
        break;
    case callback_text:
        reinterpret_cast<text_function>(function)(string1);
        break;
    case callback_integer:
        reinterpret_cast<integer_function>(function)(integer);
        break;
    case callback_dns_answer:
        neighbours.soap_dns_answer(string1, string2);
        break;
    case callback_text_integer:
        reinterpret_cast<text_integer_function>(function)(string1, integer);
        break;
    case callback_three_texts:
        reinterpret_cast<three_texts_function>(function)(string1, string2, string3);
        break;
    case callback_packet:
        // The callee releases what it gets, so it needs a reference of its own. If the record
        // holds the only one, the count goes from 1 to 2 here, back to 1 when the callee releases,
        // and to 0 with the record.
        reinterpret_cast<packet_function>(function)(pending_packet::add_reference(object));
        break;
    default:
        break;
    }
}

} // namespace pbx
