#include "common/sha1.h"

// The block functions: unlike the one-call and EVP interfaces of OpenSSL 3 they set up
// no provider machinery and read no configuration file.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace zevo::common {

struct SHA1::State {
    SHA_CTX ctx;
};

SHA1::SHA1() : state_(std::make_unique<State>()) { SHA1_Init(&state_->ctx); }

SHA1::~SHA1() = default;

void SHA1::Update(std::string_view data) {
    if (!data.empty()) SHA1_Update(&state_->ctx, data.data(), data.size());
}

SHA1::Digest SHA1::Final() {
    Digest out{};
    SHA1_Final(out.data(), &state_->ctx);
    return out;
}

SHA1::Digest SHA1::Of(std::string_view data) {
    SHA1 h;
    h.Update(data);
    return h.Final();
}

std::string SHA1::HexOf(std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(40);
    for (std::uint8_t b : Of(data)) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace zevo::common
