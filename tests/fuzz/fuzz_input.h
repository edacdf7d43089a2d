// Reading a fuzzer's input as a stream of typed values: each read takes the next bytes, and an
// input that has run out reads as zeros, so every byte string is a valid input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace orvalen_fuzz {

class CFuzzInput {
public:
    CFuzzInput(const std::uint8_t* pData, std::size_t cb) : m_data(pData, cb) {}

    template <typename T>
    T Read()
    {
        T value{};
        const std::size_t n = std::min(sizeof value, m_data.size());
        std::memcpy(&value, m_data.data(), n);
        m_data = m_data.subspan(n);
        return value;
    }
    // A number in [0, n), n > 0.
    unsigned Pick(unsigned n) { return Read<std::uint8_t>() % n; }
    // The next cb bytes, or fewer when the input ends first.
    std::span<const std::uint8_t> Bytes(std::size_t cb)
    {
        const std::span<const std::uint8_t> out = m_data.first(std::min(cb, m_data.size()));
        m_data = m_data.subspan(out.size());
        return out;
    }
    std::span<const std::uint8_t> Rest() { return Bytes(m_data.size()); }
    bool Empty() const { return m_data.empty(); }

private:
    std::span<const std::uint8_t> m_data;
};

}  // namespace orvalen_fuzz
