// SHA-256 digests (OpenSSL's implementation, with the processor's SHA instructions
// where it has them).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zevo::common {

class SHA256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    SHA256();
    ~SHA256();
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    // Adds bytes to the message.
    void Update(std::string_view data);
    // The digest of everything added so far; the object is then spent.
    Digest Final();

    // The digest of one message.
    static Digest Of(std::string_view data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zevo::common
