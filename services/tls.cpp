/*
 * Creates, loads and checks a self-signed P-256 certificate authority under etc/ssl/ca, and issues
 * site certificates signed by it under etc/ssl/sites, holding every OpenSSL object in a unique_ptr
 * that frees it on each return. SiteCertificates::ensure is the main path: it checks the domain as
 * a file name, takes the process-wide mutex, and loads or makes the authority once, keeping both
 * until the object is destroyed. For each domain it then reuses the existing pair when the expiry
 * file and signature check out, or issues a new one. Each set of files is written through
 * replace_tls_files, and OpenSSL failures become certificate errors carrying the drained OpenSSL
 * error queue.
 */
#include "services/tls.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "app/paths.hpp"
#include "app/text.hpp"
#include "app/text_file.hpp"
#include "platform/bytes.hpp"

namespace velnar {

namespace {

namespace fs = std::filesystem;

// Stateless deleter that calls the OpenSSL free function given as its template argument, so each
// alias below releases its object with the matching function.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;

// One issuance or authority creation at a time in this process: a regeneration and an HTTPS switch
// may otherwise both find the authority missing and write two different pairs.
std::mutex g_tls_mutex;

constexpr std::string_view kCaName = "Velnar Local CA";
constexpr std::string_view kOrganization = "Velnar";

// The builder's description of its latest failure, or `fallback` when it recorded none.
std::string openssl_text(std::string_view fallback) {
  std::string text;
  // Drains the whole queue, oldest entry first, joined by "; ", and leaves it empty so these
  // entries do not show up in a later failure's text.
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string(fallback) : text;
}

AppError builder_error(std::string_view fallback) {
  return certificate_error(openssl_text(fallback));
}

// The error_code overload keeps this from throwing, so a path that cannot be inspected counts as
// not a regular file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// What an earlier writer kept beside a replaced file.
constexpr std::string_view kBackupSuffix = ".bak";

// text is only a view, so the string it points to must outlive the replace_tls_files call; keys
// pass FileMode::Private.
struct TlsFile {
  fs::path path;
  std::string_view text;
  FileMode mode = FileMode::Normal;
};

// Replaces a key with its certificate and their side file, in order, keeping no copy of what they
// held: a replaced key (a replaced authority's above all, which a browser may still trust) must not
// stay readable beside the new one. Copies an earlier version kept go once all are written.
Status replace_tls_files(std::initializer_list<TlsFile> files) {
  for (const TlsFile& file : files) {
    // The backup suffix is empty. A failed write returns at once, so files after it in the list
    // keep their old content and no .bak copy is removed.
    TRY(write_if_changed(file.path, file.text, WriteSpec{.mode = file.mode, .backup_suffix = ""}));
  }
  // Removal errors are ignored, since a missing .bak file is the usual case.
  std::error_code ignored;
  for (const TlsFile& file : files)
    fs::remove(fs::path(file.path.native() + std::string(kBackupSuffix)), ignored);
  return ok();
}

std::int64_t unix_seconds(const UtcClock& clock) {
  // An empty clock falls back to the system clock. floor rounds toward minus infinity, so 1.9 s
  // after the epoch reads as 1.
  const auto now = clock ? clock() : std::chrono::system_clock::now();
  return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
}

// PEM text with CR LF line ends, the last line included.
std::string crlf(std::string_view text) {
  std::string out;
  // Reserves one extra CR per 64-character PEM line plus slack; a 640-byte text reserves 654
  // bytes.
  out.reserve(text.size() + text.size() / 64 + 4);
  for (char c : text) {
    // Expects LF-only input such as the OpenSSL PEM writer gives; a text that already has CR LF
    // would gain a second CR.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer still belongs to the BIO, so the string copy is made before the caller frees it.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

Result<std::string> cert_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1)
    return fail(builder_error("PEM yazılamadı"));
  return crlf(bio_text(bio.get()));
}

// Unencrypted PKCS#8 ("PRIVATE KEY").
Result<std::string> key_pem(EVP_PKEY* key) {
  // No cipher and no password are given, so the key text is unencrypted and callers store it with
  // FileMode::Private.
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(builder_error("anahtar PEM olarak yazılamadı"));
  }
  return crlf(bio_text(bio.get()));
}

// The first object of a PEM text, read by `read` from a memory buffer.
template <class Ptr, class Read>
Result<Ptr> read_pem(std::string_view text, Read read, std::string_view failure) {
  // Clears stale queue entries so a failure reports only this read's errors.
  ERR_clear_error();
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  // Only the first PEM object is read; anything after it is ignored.
  Ptr value(bio ? read(bio.get()) : nullptr);
  if (!value) return fail(builder_error(failure));
  return value;
}

Result<X509Ptr> parse_cert(std::string_view text) {
  return read_pem<X509Ptr>(
      text, [](BIO* bio) { return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr); },
      "PEM sertifikası okunamadı");
}

// A key that asks for a pass phrase counts as unreadable: nothing may prompt on a terminal here.
Result<PkeyPtr> parse_key(std::string_view text) {
  return read_pem<PkeyPtr>(
      text,
      [](BIO* bio) {
        return PEM_read_bio_PrivateKey(
            bio, nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
      },
      "PEM özel anahtarı okunamadı");
}

Result<PkeyPtr> new_p256_key() {
  ERR_clear_error();
  // A null result is turned into the drained OpenSSL text.
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail(builder_error("anahtar üretilemedi"));
  return key;
}

// A positive random serial of 16 bytes.
Status set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail(builder_error("seri numarası üretilemedi"));
  // Clearing the top bit keeps the DER integer positive, and setting the low bit makes the first
  // byte nonzero so the serial keeps all 16 bytes: 0x80 and 0x00 both become 0x01, and 0xfe
  // becomes 0x7f.
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x01);
  BnPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // BN_to_ASN1_INTEGER writes into the certificate's own serial field, so only the BIGNUM needs
  // freeing.
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) == nullptr) {
    return fail(builder_error("seri numarası yazılamadı"));
  }
  return ok();
}

Status add_name_entry(X509_NAME* name, int nid, std::string_view value) {
  // Position -1 appends after the entries already present, which puts CN before O in the authority
  // subject.
  if (X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1) {
    return fail(builder_error("ad alanı yazılamadı"));
  }
  return ok();
}

Status add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  // The ctx gives values such as "hash" and "keyid:always" access to the subject and issuer
  // certificates. A null config means no named sections can be referenced.
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return fail(builder_error(fmt::format("uzantı eklenemedi: {}", value)));
  }
  return ok();
}

// One subject alternative name: an iPAddress for an IPv4 or IPv6 text, else a dNSName.
Status add_subject_alt_name(X509* cert, std::string_view domain) {
  NamesPtr names(sk_GENERAL_NAME_new_null());
  GENERAL_NAME* entry = GENERAL_NAME_new();
  if (!names || entry == nullptr) return fail(builder_error("alternatif ad oluşturulamadı"));
  // Once pushed, the entry belongs to the stack, and the NamesPtr frees both on every return
  // below.
  sk_GENERAL_NAME_push(names.get(), entry);

  // inet_pton needs a NUL-terminated string, hence the copy.
  const std::string text(domain);
  unsigned char address[16];
  int address_size = 0;
  if (::inet_pton(AF_INET, text.c_str(), address) == 1) {
    address_size = 4;
  } else if (::inet_pton(AF_INET6, text.c_str(), address) == 1) {
    address_size = 16;
  }
  if (address_size > 0) {
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (octets == nullptr || ASN1_OCTET_STRING_set(octets, address, address_size) != 1) {
      ASN1_OCTET_STRING_free(octets);
      return fail(builder_error("IP adresi yazılamadı"));
    }
    // set0 hands the octet string to the entry, so it is not freed here.
    GENERAL_NAME_set0_value(entry, GEN_IPADD, octets);
  } else {
    // dNSName is an IA5String, which holds only 7-bit characters, so any byte of 0x80 or more is
    // refused instead of being encoded.
    for (unsigned char c : domain) {
      if (c >= 0x80)
        return fail(certificate_error(fmt::format("alan adı ASCII değil: {}", domain)));
    }
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (dns == nullptr || ASN1_STRING_set(dns, text.data(), static_cast<int>(text.size())) != 1) {
      ASN1_IA5STRING_free(dns);
      return fail(builder_error("alan adı yazılamadı"));
    }
    GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
  }
  // Encodes names as a non-critical extension without taking ownership of the stack.
  // X509V3_ADD_DEFAULT fails if the certificate already has this extension.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return fail(builder_error("alternatif ad eklenemedi"));
  }
  return ok();
}

// Validity from one reading of the clock: one day back, `lifetime` seconds ahead.
Status set_validity(X509* cert, std::int64_t now, std::int64_t lifetime) {
  // notBefore lies one day (86,400 s) back, so a checker whose clock runs up to a day behind still
  // accepts a fresh certificate. With now 1,000,000 and the site lifetime, validity runs from
  // 913,600 to 72,280,000.
  if (ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(now - 86'400)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(now + lifetime)) == nullptr) {
    return fail(builder_error("geçerlilik süresi yazılamadı"));
  }
  return ok();
}

Status sign(X509* cert, EVP_PKEY* key) {
  // X509_sign returns the signature size, so only zero or less means failure.
  if (X509_sign(cert, key, EVP_sha256()) <= 0) return fail(builder_error("imzalanamadı"));
  return ok();
}

Result<std::array<unsigned char, 20>> der_sha1(X509* cert) {
  unsigned char* der = nullptr;
  // With a null buffer pointer, i2d_X509 allocates the DER itself; it is freed with OPENSSL_free
  // before either return below.
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return fail(builder_error("DER kodlanamadı"));
  std::array<unsigned char, 20> digest{};
  unsigned int digest_size = 0;
  const int done = EVP_Digest(der, static_cast<std::size_t>(size), digest.data(), &digest_size,
                              EVP_sha1(), nullptr);
  OPENSSL_free(der);
  // SHA-1 yields 20 bytes, and any other size is treated as failure.
  if (done != 1 || digest_size != digest.size()) return fail(builder_error("SHA-1 hesaplanamadı"));
  return digest;
}

// The authority as found on disk. A part that does not parse stays empty with its builder text, so
// a site certificate that is still valid can be kept while the problem only shows at issuance.
struct Authority {
  // The PEM exactly as stored, appended to each issued chain.
  std::string cert_text;
  X509Ptr cert;
  // Set only when cert is empty, and returned by issue_site_certificate only then.
  std::optional<AppError> cert_error;
  PkeyPtr key;
  // Set only when key is empty; a key error is reported before a certificate error.
  std::optional<AppError> key_error;
};

Result<Authority> make_authority(const fs::path& etc, const UtcClock& clock) {
  // Keys live in these folders: owner-only, also when an earlier run made them with other bits.
  TRY(ensure_private_folder(ca_cert_path(etc).parent_path()));
  PkeyPtr key = TRY(new_p256_key());

  // The value 2 selects X.509 v3, which the extensions below require.
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1)
    return fail(builder_error("sertifika oluşturulamadı"));
  TRY(set_random_serial(cert.get()));
  X509_NAME* subject = X509_get_subject_name(cert.get());
  TRY(add_name_entry(subject, NID_commonName, ca_common_name(computer_name())));
  TRY(add_name_entry(subject, NID_organizationName, kOrganization));
  // Setting the issuer to the subject makes the authority self-issued.
  if (X509_set_issuer_name(cert.get(), subject) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return fail(builder_error("sertifika oluşturulamadı"));
  }
  TRY(set_validity(cert.get(), unix_seconds(clock), kCaLifetimeSeconds));

  X509V3_CTX ctx;
  // The new certificate is both issuer and subject because it signs itself; "hash" derives the key
  // identifier from its own public key.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // pathlen:0 lets the authority sign end-entity certificates but no further authorities.
  TRY(add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
  TRY(add_extension(cert.get(), &ctx, NID_key_usage,
                    "critical,keyCertSign,cRLSign,digitalSignature"));
  TRY(add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash"));
  TRY(sign(cert.get(), key.get()));

  // Everything is encoded before anything is written, so an encoding failure leaves the files on
  // disk untouched.
  const std::string key_text = TRY(key_pem(key.get()));
  std::string cert_text = TRY(cert_pem(cert.get()));
  const auto digest = TRY(der_sha1(cert.get()));
  const std::string thumbprint = platform::hex(digest);
  // The key goes first. If a later write fails, the new key no longer matches the stored
  // certificate, and the next load_or_make_authority call detects the mismatch and makes a new
  // pair.
  TRY(replace_tls_files({{ca_key_path(etc), key_text, FileMode::Private},
                         {ca_cert_path(etc), cert_text},
                         {ca_thumbprint_path(etc), thumbprint}}));

  Authority authority;
  authority.cert_text = std::move(cert_text);
  authority.cert = std::move(cert);
  authority.key = std::move(key);
  return authority;
}

Result<Authority> load_or_make_authority(const fs::path& etc, const UtcClock& clock) {
  const fs::path cert_path = ca_cert_path(etc);
  const fs::path key_path = ca_key_path(etc);
  // If either file is missing, a whole new pair is made and overwrites the one that remains.
  if (!is_file(cert_path) || !is_file(key_path)) return make_authority(etc, clock);

  Authority authority;
  // A read failure returns at once, unlike a parse failure, which is only recorded below.
  const std::string key_text = TRY(read_text_file(key_path));
  authority.cert_text = TRY(read_text_file(cert_path));
  if (auto cert = parse_cert(authority.cert_text)) {
    authority.cert = std::move(*cert);
  } else {
    authority.cert_error = cert.error();
  }
  if (auto key = parse_key(key_text)) {
    authority.key = std::move(*key);
  } else {
    authority.key_error = key.error();
  }
  // A key that belongs to another certificate would sign certificates no browser can chain to the
  // trusted root: such a pair is unusable, so a new one replaces it.
  if (authority.cert && authority.key &&
      X509_check_private_key(authority.cert.get(), authority.key.get()) != 1) {
    // The failed check leaves entries in the queue; clearing them keeps them out of the next
    // failure's text.
    ERR_clear_error();
    return make_authority(etc, clock);
  }
  return authority;
}

// A signed 64-bit decimal with an optional sign, white space allowed around it.
std::optional<std::int64_t> parse_expiry(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  // Trims both ends, so "  123\n" becomes "123".
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign, as in "+-5" or "--5", is refused.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // Parse the magnitude as unsigned so INT64_MIN is representable.
  std::uint64_t magnitude = 0;
  // A value past the uint64_t range sets an error code and is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Trailing characters, as in "12x", stop end early and are refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // "-9223372036854775808" gives the magnitude kMax + 1 and returns INT64_MIN, a value that
    // negating an int64_t could not produce.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

fs::path expiry_path(const fs::path& certificate) {
  fs::path path = certificate;
  // The extension is replaced, so sites/a.test.crt pairs with sites/a.test.expires.
  path.replace_extension("expires");
  return path;
}

bool signed_by(const fs::path& certificate, const Authority& authority) {
  if (!authority.cert) return false;
  auto text = read_text_file(certificate);
  if (!text) return false;
  auto site = parse_cert(*text);
  // check_issued compares the issuer name and key identifiers, and X509_verify checks the
  // signature with the authority's key, so a certificate from a replaced authority fails.
  const bool ok = site && X509_check_issued(authority.cert.get(), site->get()) == X509_V_OK &&
                  X509_verify(site->get(), X509_get0_pubkey(authority.cert.get())) == 1;
  // Either check can leave queue entries on failure, and clearing them keeps the entries out of
  // later error texts.
  ERR_clear_error();
  return ok;
}

bool reusable(const CertificatePaths& paths, const Authority& authority, std::int64_t now) {
  if (!is_file(paths.certificate) || !is_file(paths.key)) return false;
  // A missing or unreadable expiry file means reissue, even when the certificate itself is still
  // valid.
  auto text = read_text_file(expiry_path(paths.certificate));
  if (!text) return false;
  const auto expires = parse_expiry(*text);
  if (!expires) return false;
  // Written this way the difference cannot overflow for any stored value.
  if (*expires < now || static_cast<std::uint64_t>(*expires - now) <
                            static_cast<std::uint64_t>(kRenewBeforeSeconds)) {
    // With now 1,000, an expiry of 2,593,000 leaves exactly kRenewBeforeSeconds and is kept, while
    // 2,592,999 leaves one second less and is reissued.
    return false;
  }
  // The signature is checked only after the expiry passes, so a certificate from a replaced
  // authority is reissued even with time left.
  return signed_by(paths.certificate, authority);
}

Result<CertificatePaths> issue_site_certificate(const fs::path& etc, std::string_view domain,
                                                const Authority& authority, std::int64_t now) {
  if (!authority.key) return fail(*authority.key_error);
  if (!authority.cert) return fail(*authority.cert_error);

  PkeyPtr key = TRY(new_p256_key());
  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1)
    return fail(builder_error("sertifika oluşturulamadı"));
  TRY(set_random_serial(cert.get()));
  // The domain goes into the subject alternative name, which browsers match against the host, and
  // is copied as the CN as well.
  TRY(add_subject_alt_name(cert.get(), domain));
  TRY(add_name_entry(X509_get_subject_name(cert.get()), NID_commonName, domain));
  // The issuer is the authority's subject name, which signed_by later compares.
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(authority.cert.get())) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    return fail(builder_error("sertifika oluşturulamadı"));
  }
  TRY(set_validity(cert.get(), now, kSiteLifetimeSeconds));

  X509V3_CTX ctx;
  // The authority certificate is the issuer here, so "keyid:always" copies the authority's subject
  // key identifier and fails if the authority has none.
  X509V3_set_ctx(&ctx, authority.cert.get(), cert.get(), nullptr, nullptr, 0);
  TRY(add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE"));
  TRY(add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
  TRY(add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth"));
  TRY(add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always"));
  TRY(add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash"));
  // Signed with the authority's key, not the new site key.
  TRY(sign(cert.get(), authority.key.get()));

  // The site certificate comes first and the stored authority text follows, giving the chain in
  // the order a server sends it.
  const std::string chain = TRY(cert_pem(cert.get())) + authority.cert_text;
  const std::string key_text = TRY(key_pem(key.get()));
  const CertificatePaths paths = site_certificate_paths(etc, domain);
  TRY(ensure_private_folder(paths.certificate.parent_path()));
  // Holds the notAfter value in seconds: now 1,000 gives 71,281,000.
  const std::string expiry = std::to_string(now + kSiteLifetimeSeconds);
  // The expiry file is written last, so it is updated only after the certificate and key are both
  // written.
  TRY(replace_tls_files({{paths.certificate, chain},
                         {paths.key, key_text, FileMode::Private},
                         {expiry_path(paths.certificate), expiry}}));
  return paths;
}

// The domain names files: it must stay a single file name inside the sites folder.
Status check_domain_file_name(std::string_view domain) {
  // Rejects "", "." and "..", and any slash, backslash or NUL, so "a/b" fails while "a..b" passes.
  // The explicit length 3 keeps the NUL inside the set.
  if (domain.empty() || domain == "." || domain == ".." ||
      domain.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(
        AppError::invalid_input(fmt::format("sertifika için geçersiz alan adı: {}", domain)));
  }
  return ok();
}

}  // namespace

fs::path ca_cert_path(const fs::path& etc) {
  return etc / "ssl" / "ca" / "velnar-ca.crt";
}
fs::path ca_key_path(const fs::path& etc) {
  return etc / "ssl" / "ca" / "velnar-ca.key";
}
std::vector<std::string> certificate_thumbprints(std::string_view pem) {
  std::vector<std::string> thumbprints;
  // The caller's text is read in place; a text with no certificate gives an empty list.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return thumbprints;
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    // Each certificate gives one hex SHA-1 entry in file order; one that fails to encode is
    // skipped without ending the loop.
    if (auto digest = der_sha1(cert.get())) thumbprints.push_back(platform::hex(*digest));
  }
  ERR_clear_error();  // the end of the text reads as an error
  return thumbprints;
}

fs::path ca_thumbprint_path(const fs::path& etc) {
  return etc / "ssl" / "ca" / "velnar-ca.sha1";
}

std::string ca_common_name(const std::optional<std::string>& computer) {
  if (!computer || computer->empty()) return std::string(kCaName);
  // Only valid UTF-8 goes into the UTF8String of the subject.
  if (!is_valid_utf8(*computer)) return std::string(kCaName);
  // A computer named "build01" gives the base name followed by " (build01)".
  return fmt::format("{} ({})", kCaName, *computer);
}

std::optional<std::string> computer_name() {
  // The environment variable wins whenever it holds at least one character.
  if (const char* name = std::getenv("COMPUTERNAME"); name != nullptr && *name != '\0') {
    return std::string(name);
  }
  char host[HOST_NAME_MAX + 1] = {};
  // The buffer is zero-filled and one byte is held back, so the name stays NUL-terminated even
  // when gethostname truncates it.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::nullopt;
  return std::string(host);
}

Status ensure_local_ca(const fs::path& etc, const UtcClock& clock) {
  // The loaded authority is discarded, so the parse errors stored in it are not returned from
  // here.
  const std::lock_guard lock(g_tls_mutex);
  TRY(load_or_make_authority(etc, clock));
  return ok();
}

CertificatePaths site_certificate_paths(const fs::path& etc, std::string_view domain) {
  const fs::path dir = etc / "ssl" / "sites";
  // No check is made here; ensure and remove_site_certificate run check_domain_file_name first.
  return {dir / fmt::format("{}.crt", domain), dir / fmt::format("{}.key", domain)};
}

struct SiteCertificates::Loaded {
  // Caching the lock with the authority keeps the mutex held from the first successful ensure
  // until the SiteCertificates is destroyed.
  std::unique_lock<std::mutex> lock;
  Authority authority;
};

SiteCertificates::SiteCertificates(fs::path etc, UtcClock clock)
    : m_etc(std::move(etc)), m_clock(std::move(clock)) {}

SiteCertificates::~SiteCertificates() = default;

Result<CertificatePaths> SiteCertificates::ensure(std::string_view domain) {
  TRY(check_domain_file_name(domain));
  // Only the first call locks and loads. If loading fails, the lock is released on return and
  // m_loaded stays empty, so the next call tries again.
  if (!m_loaded) {
    std::unique_lock lock(g_tls_mutex);
    Authority authority = TRY(load_or_make_authority(m_etc, m_clock));
    m_loaded = std::make_unique<Loaded>(Loaded{std::move(lock), std::move(authority)});
  }
  // The clock is read once per domain and used for both the reuse test and the new validity.
  const std::int64_t now = unix_seconds(m_clock);
  const CertificatePaths paths = site_certificate_paths(m_etc, domain);
  if (reusable(paths, m_loaded->authority, now)) return paths;
  return issue_site_certificate(m_etc, domain, m_loaded->authority, now);
}

Result<CertificatePaths> ensure_site_certificate(const fs::path& etc, std::string_view domain,
                                                 const UtcClock& clock) {
  // The temporary object locks, loads the authority and unlocks when destroyed, so each call pays
  // for one authority load.
  return SiteCertificates(etc, clock).ensure(domain);
}

void remove_site_certificate(const fs::path& etc, std::string_view domain) {
  // An unsafe domain removes nothing, so no path outside the sites folder is touched.
  if (!check_domain_file_name(domain)) return;
  const CertificatePaths paths = site_certificate_paths(etc, domain);
  std::error_code ec;
  // The expiry file goes first, so if a later removal fails, the certificate left behind is not
  // reused.
  for (const fs::path& file : {expiry_path(paths.certificate), paths.certificate, paths.key}) {
    fs::remove(file, ec);
    fs::remove(fs::path(file.native() + std::string(kBackupSuffix)), ec);  // nor an earlier key
  }
}

AppError certificate_error(std::string_view description) {
  // Every OpenSSL failure in this file passes through here and becomes an internal error.
  return AppError::internal(fmt::format("sertifika hatası: {}", description));
}

}  // namespace velnar
