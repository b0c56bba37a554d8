// SHA-1 digests (OpenSSL's implementation, with the processor's SHA instructions where
// it has them), as formats that name their content by it require.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zevo::common {

class SHA1 {
public:
    using Digest = std::array<std::uint8_t, 20>;

    SHA1();
    ~SHA1();
    SHA1(const SHA1&) = delete;
    SHA1& operator=(const SHA1&) = delete;

    // Adds bytes to the message.
    void Update(std::string_view data);
    // The digest of everything added so far; the object is then spent.
    Digest Final();

    // The digest of one message.
    static Digest Of(std::string_view data);
    // The digest of one message as 40 lower-case hexadecimal digits.
    static std::string HexOf(std::string_view data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zevo::common
