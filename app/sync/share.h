#pragma once

#include <QByteArray>
#include <iosfwd>
#include <string>

#include "sync/pair_key.h"

namespace orvanta::sync {

// The keys of one member of a shared library. Its text, stream and test
// printer forms show the public key alone; the other parts never leave it.
class ShareMember {
 public:
  ShareMember(PairKey master, QByteArray own, std::string bearer,
              std::string bearerHash, std::string publicKey);
  ShareMember(const ShareMember&) = default;
  ShareMember& operator=(const ShareMember&) = default;
  ~ShareMember();

  [[nodiscard]] const PairKey& master() const { return master_; }
  // The Curve25519 key-agreement private key.
  [[nodiscard]] const QByteArray& own() const { return own_; }
  [[nodiscard]] const std::string& bearer() const { return bearer_; }
  [[nodiscard]] const std::string& bearerHash() const { return bearerHash_; }
  [[nodiscard]] const std::string& publicKey() const { return publicKey_; }

  // "ShareMember(publicKey: <public key>)".
  [[nodiscard]] std::string text() const;
  friend std::ostream& operator<<(std::ostream& out, const ShareMember& m);
  friend void PrintTo(const ShareMember& member, std::ostream* out);

 private:
  PairKey master_;
  QByteArray own_;
  std::string bearer_;
  std::string bearerHash_;
  std::string publicKey_;
};

// An invitation to a shared library; its text forms show the claim hash
// alone.
class ShareInvitation {
 public:
  ShareInvitation(PairKey master, std::string claimBearer,
                  std::string claimHash);
  ShareInvitation(const ShareInvitation&) = default;
  ShareInvitation& operator=(const ShareInvitation&) = default;
  ~ShareInvitation();

  [[nodiscard]] const PairKey& master() const { return master_; }
  [[nodiscard]] const std::string& claimBearer() const { return claimBearer_; }
  [[nodiscard]] const std::string& claimHash() const { return claimHash_; }

  // "ShareInvitation(claimHash: <claim hash>)".
  [[nodiscard]] std::string text() const;
  friend std::ostream& operator<<(std::ostream& out,
                                  const ShareInvitation& invitation);
  friend void PrintTo(const ShareInvitation& invitation, std::ostream* out);

 private:
  PairKey master_;
  std::string claimBearer_;
  std::string claimHash_;
};

}  // namespace orvanta::sync
