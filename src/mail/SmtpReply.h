#pragma once

#include <cstddef>
#include <string_view>

// Framing and judging of the server's replies, as pure functions over received bytes.
namespace zlk::smtpreply {

// The length of the first complete reply at the start of `data`: every line up to and
// including the first that is not a continuation ("250-..."), each ended by CR LF. 0 while
// the reply is incomplete.
std::size_t CompleteLength(std::string_view data);

// The reply code: the number formed by the first three characters, -1 when they are not
// three digits.
int Code(std::string_view reply);

} // namespace zlk::smtpreply
