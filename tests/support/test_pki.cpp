/*
 * Builds X.509 identities in memory with OpenSSL and publishes one root as the process's trust
 * bundle. MakeCertificate does the core work: it parses the issuer back from PEM, signs a
 * certificate for a new key and returns PEM again, so none of its certificate or key objects
 * outlives the call. The TestPki constructor makes two roots before the leaves that need them, and
 * writes only the first root to the bundle. A step that fails its Check throws.
 */
#include "tests/support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace testing_support
{
namespace
{
// One deleter with an overload per handle type, so each alias below releases its object even when
// Check throws.
struct Free
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* c) const { X509_free(c); }
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void Check(bool ok, const char* what)
{
    if(!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

std::string BioText(BIO* bio)
{
    // The pointer leads into the BIO's own buffer, so the bytes are copied out before the caller's
    // Bio frees it.
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, size_t(n));
}

std::string KeyPem(EVP_PKEY* key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return BioText(bio.get());
}

std::string CertPem(X509* cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return BioText(bio.get());
}

Key ReadKey(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Check(key != nullptr, "reading a key");
    return key;
}

Cert ReadCert(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    Check(cert != nullptr, "reading a certificate");
    return cert;
}

// Values such as "hash" are computed from the certificates in the context, so the subject's public
// key must be set before this is called.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "an extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for a fresh key, signed by the issuer; without one it signs itself.
TlsIdentity MakeCertificate(const std::string& common_name, const TlsIdentity* issuer, bool is_ca,
                            const std::string& alt_names)
{
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "an EC key");
    Cert cert(X509_new());
    static std::atomic<long> serial{1};
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);

    Cert issuer_cert = issuer ? ReadCert(issuer->certificate) : nullptr;
    Key issuer_key = issuer ? ReadKey(issuer->key) : nullptr;
    // A self-signed certificate is its own signer, so its subject name must be filled in before it
    // is copied as the issuer name.
    X509* signer = issuer ? issuer_cert.get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if(is_ca)
    {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        // Takes the signer's subject key identifier, which MakeCertificate gives each CA too.
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names.c_str());
    }
    // Signing comes last because the signature covers the names, key and extensions set above.
    // Success returns the signature's size, hence the test for more than 0.
    Check(X509_sign(cert.get(), issuer ? issuer_key.get() : key.get(), EVP_sha256()) > 0, "signing");
    return {CertPem(cert.get()), KeyPem(key.get())};
}

constexpr const char* LOCAL_NAMES = "DNS:localhost,IP:127.0.0.1";
} // namespace

std::vector<uint8_t> TlsIdentity::PublicKeyBits() const
{
    Cert cert = ReadCert(certificate);
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(X509_get0_pubkey(cert.get()), &der);
    Check(n > 2, "public key DER");
    // A length byte below 0x80 is the length itself; otherwise its low seven bits count the length
    // bytes that follow. A P-256 key starts 30 59, so 2 of its 91 bytes are dropped and 89 stay; a
    // start of 30 82 gives 2 + 2 = 4.
    int header = der[1] < 0x80 ? 2 : 2 + (der[1] & 0x7F);
    std::vector<uint8_t> bits(der + header, der + n);
    OPENSSL_free(der);
    return bits;
}

TestPki::TestPki()
{
    _trusted_ca = MakeCertificate("Quorvel Test Root", nullptr, true, "");
    _untrusted_ca = MakeCertificate("Quorvel Stranger Root", nullptr, true, "");
    good = IssueLeaf(LOCAL_NAMES);
    wrong_host = IssueLeaf("DNS:elsewhere.example");
    // Shares its subject and alternative names with good, so only the issuing root can make a
    // client refuse it.
    untrusted = MakeCertificate("localhost", &_untrusted_ca, false, LOCAL_NAMES);

    // The process id keeps test processes running at the same time from sharing a bundle.
    bundle_path =
        (std::filesystem::temp_directory_path() / ("quorvel-roots-" + std::to_string(getpid()) + ".pem"))
            .string();
    std::ofstream(bundle_path) << _trusted_ca.certificate;
    setenv("SSL_CERT_FILE", bundle_path.c_str(), 1);
}

TestPki::~TestPki()
{
    std::error_code ignored;
    std::filesystem::remove(bundle_path, ignored);
}

const TestPki& TestPki::Get()
{
    static const TestPki pki;
    return pki;
}

TlsIdentity TestPki::IssueLeaf(const std::string& alt_names) const
{
    return MakeCertificate("localhost", &_trusted_ca, false, alt_names);
}
} // namespace testing_support
