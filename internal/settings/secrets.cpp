/*
 * Seals and opens values with AES-256-GCM and keeps the 32-byte key in a file beside the database.
 * ForDatabase reads the key, creates it if the file is missing and then reads it again, so callers
 * racing on first use all end up with the key that was linked first. Seal writes nonce, cipher
 * text and tag into one buffer and encodes it behind the prefix; Open takes it apart in the same
 * order. The binding is authenticated but not stored, so the caller has to pass the same one to
 * both.
 */
#include "internal/settings/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "internal/base/ulid.h"

namespace kamvoral::settings {
namespace {

constexpr std::string_view kPrefix = "kvenc1:";
// Nonce and tag sizes fix the layout of values already stored; with other sizes those could no
// longer be opened.
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

bool InMemory(const std::string& path) {
  return path.empty() || path == ":memory:" || path.rfind("file::memory:", 0) == 0 ||
         path.find("mode=memory") != std::string::npos;
}

Status ReadKey(const std::string& path, std::array<unsigned char, 32>& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Just a missing file is marked not_found, which makes ForDatabase create a key. Any other
  // failure, such as denied access, must not lead to a new key.
  if (fd < 0) return Fail(std::strerror(errno), errno == ENOENT ? "not_found" : "");
  // One byte more than a key, so that a longer file is noticed: one of 40 bytes is read as 33 and
  // refused.
  unsigned char buf[33];
  ssize_t n = 0;
  size_t got = 0;
  while (got < sizeof buf && (n = ::read(fd, buf + got, sizeof buf - got)) > 0) got += static_cast<size_t>(n);
  // Saved before close, which may change errno.
  int err = errno;
  ::close(fd);
  if (n < 0) return Fail(std::strerror(err));
  if (got != key.size()) return Fail(fmt::format("holds {} bytes, want {}", got, key.size()));
  std::memcpy(key.data(), buf, key.size());
  return Ok();
}

// write may take fewer bytes than asked or be interrupted by a signal, so it is repeated until
// nothing is left.
Status WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(std::strerror(errno));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return Ok();
}

// Writes a new key so that no reader ever sees a partly written file: into a private temporary
// file first, then linked under the final name, which fails when another writer was first.
Status CreateKey(const std::string& path) {
  std::array<unsigned char, 32> key;
  RandomBytes(key.data(), key.size());
  unsigned char r[6];
  RandomBytes(r, sizeof r);
  std::string tmp = fmt::format("{}.tmp{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", path, r[0], r[1],
                                r[2], r[3], r[4], r[5]);
  // O_EXCL together with the random suffix keeps two writers from sharing one temporary file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(std::strerror(errno));
  Status st = WriteAll(fd, key.data(), key.size());
  // The mode given to open is narrowed by the umask; this sets it exactly.
  if (st && ::fchmod(fd, 0600) != 0) st = Fail(std::strerror(errno));
  // The bytes have to be on disk before the final name points to them, or a crash could leave a
  // key file without its key.
  if (st && ::fsync(fd) != 0) st = Fail(std::strerror(errno));
  ::close(fd);
  // EEXIST counts as success: the other writer's key stands and ours is dropped. Removing the
  // temporary name afterwards leaves a linked file in place.
  if (st && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    st = Fail(std::strerror(errno));
  }
  ::unlink(tmp.c_str());
  return st;
}

// Frees the context on every way out. A failed allocation leaves it null, which the callers test
// first.
struct CipherCtx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool IsSecretKey(std::string_view key) {
  return key == "ocr_api_key" || key == "smtp_password" || key == "backup_secret_access_key";
}

// The table name and a separator keep bindings apart: profile "a" with key "bc" differs from
// profile "ab" with key "c".
std::string ProfileBinding(std::string_view profile_id, std::string_view key) {
  return fmt::format("settings\x1f{}\x1f{}", profile_id, key);
}
std::string AccountBinding(std::string_view account_id, std::string_view key) {
  return fmt::format("account_settings\x1f{}\x1f{}", account_id, key);
}
std::string AppSecretBinding(std::string_view key) { return fmt::format("app_secrets\x1f{}", key); }

Result<SecretBox> SecretBox::ForDatabase(const std::string& db_path) {
  SecretBox box;
  if (InMemory(db_path)) {
    static std::once_flag once;
    static std::array<unsigned char, 32> process_key;
    // All in-memory databases of the process share this key, made once even when threads race;
    // values sealed with it cannot be opened after a restart.
    std::call_once(once, [] { RandomBytes(process_key.data(), process_key.size()); });
    box.key_ = process_key;
    return box;
  }
  std::string path = db_path + ".key";
  Status st = ReadKey(path, box.key_);
  if (!st && st.error().kind == "not_found") {
    if (auto created = CreateKey(path); !created) {
      return Wrap(fmt::format("settings: create key file {}", path), created.error());
    }
    st = ReadKey(path, box.key_);
  }
  if (!st) return Wrap(fmt::format("settings: read key file {}", path), st.error());
  return box;
}

// substr shortens itself to the text there is, so a value shorter than the prefix is simply not
// sealed.
bool SecretBox::IsSealed(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

std::string SecretBox::Seal(std::string_view plain, std::string_view bound_to) const {
  // A plain text of 5 bytes needs 12 + 5 + 16 = 33 bytes, which become 44 Base64 characters behind
  // the 7 of the prefix.
  std::string raw(kNonce + plain.size() + kTag, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // GCM must not use a nonce twice under one key, so each call draws a new one; equal plain texts
  // therefore give different sealed values.
  RandomBytes(out, kNonce);
  CipherCtx ctx;
  int len = 0;
  bool ok = ctx.c && EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key_.data(), out) == 1 &&
            EVP_EncryptUpdate(ctx.c, nullptr, &len,
                              reinterpret_cast<const unsigned char*>(bound_to.data()),
                              static_cast<int>(bound_to.size())) == 1 &&
            EVP_EncryptUpdate(ctx.c, out + kNonce, &len,
                              reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.c, out + kNonce + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag),
                                out + kNonce + plain.size()) == 1;
  // AES-GCM with a valid key cannot fail short of memory exhaustion; never store a clear value.
  if (!ok) std::abort();
  return std::string(kPrefix) + EncodeBase64(raw);
}

Result<std::string> SecretBox::Open(std::string_view sealed, std::string_view bound_to) const {
  if (!IsSealed(sealed)) return Fail("not a sealed value");
  auto raw = DecodeBase64(sealed.substr(kPrefix.size()));
  if (!raw || raw->size() < kNonce + kTag) return Fail("damaged sealed value");
  const auto* in = reinterpret_cast<const unsigned char*>(raw->data());
  size_t n = raw->size() - kNonce - kTag;
  std::string plain(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx;
  int len = 0;
  // A null output buffer feeds the binding in as authenticated data. The tag must be set before
  // the final call, which verifies it; until then the decrypted bytes are not to be used.
  bool ok = ctx.c && EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, key_.data(), in) == 1 &&
            EVP_DecryptUpdate(ctx.c, nullptr, &len,
                              reinterpret_cast<const unsigned char*>(bound_to.data()),
                              static_cast<int>(bound_to.size())) == 1 &&
            EVP_DecryptUpdate(ctx.c, out, &len, in + kNonce, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag),
                                const_cast<unsigned char*>(in + kNonce + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx.c, out + len, &len) == 1;
  // A wrong key, a wrong binding and altered bytes all end here and cannot be told apart.
  if (!ok) return Fail("the key file beside the database does not open this value");
  return plain;
}

std::string EncodeBase64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 64 bytes give 22 groups and 88
  // characters. The closing NUL of EVP_EncodeBlock falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return Fail("invalid base64");
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Fail("invalid base64");
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: "TQ==" decodes to 3
  // bytes, of which 1 remains.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad++;
  if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace kamvoral::settings
