#include "common/sha256.h"

// The one-call and EVP interfaces of OpenSSL 3 initialise its provider machinery
// (and read its configuration file) on first use; the plain block functions do not.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace zevo::common {

struct SHA256::State {
    SHA256_CTX ctx;
};

SHA256::SHA256() : state_(std::make_unique<State>()) { SHA256_Init(&state_->ctx); }

SHA256::~SHA256() = default;

void SHA256::Update(std::string_view data) {
    if (!data.empty()) SHA256_Update(&state_->ctx, data.data(), data.size());
}

SHA256::Digest SHA256::Final() {
    Digest out{};
    SHA256_Final(out.data(), &state_->ctx);
    return out;
}

SHA256::Digest SHA256::Of(std::string_view data) {
    SHA256 h;
    h.Update(data);
    return h.Final();
}

}  // namespace zevo::common
