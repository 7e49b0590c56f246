/*
 * Holds the key sets of a shared library's member and of an invitation to it, prints them without
 * their secrets and clears secret bytes on destruction. Both stream operators and both test
 * printers go through text(), so that method alone decides what becomes visible.
 */
#include "sync/share.h"

#include <openssl/crypto.h>

#include <ostream>
#include <utility>

namespace orvanta::sync {
namespace {

// OPENSSL_cleanse is not optimised away, as a plain memset before destruction could be.
void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace

ShareMember::ShareMember(PairKey master, QByteArray own, std::string bearer,
                         std::string bearerHash, std::string publicKey)
    : master_(std::move(master)),
      own_(std::move(own)),
      bearer_(std::move(bearer)),
      bearerHash_(std::move(bearerHash)),
      publicKey_(std::move(publicKey)) {}

ShareMember::~ShareMember() {
  // Bytes still shared with another copy stay for that copy.
  if (own_.isDetached()) {
    // data() on a shared array would detach first and clear only the fresh copy. master_ is left
    // to PairKey's own destructor.
    OPENSSL_cleanse(own_.data(), static_cast<std::size_t>(own_.size()));
  }
  wipe(bearer_);
  wipe(bearerHash_);
}

std::string ShareMember::text() const {
  return "ShareMember(publicKey: " + publicKey_ + ")";
}

std::ostream& operator<<(std::ostream& out, const ShareMember& member) {
  return out << member.text();
}

void PrintTo(const ShareMember& member, std::ostream* out) { *out << member; }

ShareInvitation::ShareInvitation(PairKey master, std::string claimBearer,
                                 std::string claimHash)
    : master_(std::move(master)),
      claimBearer_(std::move(claimBearer)),
      claimHash_(std::move(claimHash)) {}

// The claim hash is not wiped: text() shows it anyway.
ShareInvitation::~ShareInvitation() { wipe(claimBearer_); }

std::string ShareInvitation::text() const {
  return "ShareInvitation(claimHash: " + claimHash_ + ")";
}

std::ostream& operator<<(std::ostream& out, const ShareInvitation& invitation) {
  return out << invitation.text();
}

void PrintTo(const ShareInvitation& invitation, std::ostream* out) {
  *out << invitation;
}

}  // namespace orvanta::sync
