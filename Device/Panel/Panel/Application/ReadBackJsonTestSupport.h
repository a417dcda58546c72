// The JSON that the panel's tests read written skin files back with: a type of the tests' own.
// Of the reader's own type, the tests' unoptimised copies of the parser's template code would be
// linked in place of the reader's, and every start of the panel would read its skin with them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QV::Testing
{
template <typename T, typename SFINAE = void> struct ReadBackSerializer : nlohmann::adl_serializer<T, SFINAE>
{
};

using ReadBackJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                          double, std::allocator, ReadBackSerializer>;
} // namespace QV::Testing
