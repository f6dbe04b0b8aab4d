// The SKF interface header: record layouts in C and C++, and the bound
// function list in its binding order.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "skf.h"

extern "C" {
// Defined in a C source, so the values are what a C compiler made of the header. The order and
// number of entries there must match the tables below, as these declarations carry no bounds.
extern const char *const skf_header_c_names[];
extern const int skf_header_c_count;
extern const size_t skf_header_c_sizes[];
extern const size_t skf_header_c_offsets[];
}

namespace {

TEST(SkfHeader, RecordLayoutsAgreeBetweenCAndCxx) {
    const size_t sizes[] = {sizeof(ECCPUBLICKEYBLOB), sizeof(ECCPRIVATEKEYBLOB), sizeof(ECCSIGNATUREBLOB),
                            sizeof(ECCCIPHERBLOB),    sizeof(ENVELOPEDKEYBLOB),  sizeof(FILEATTRIBUTE),
                            sizeof(BLOCKCIPHERPARAM)};
    // Sums of the members without padding: the cipher blob is 64 + 64 + 32 + 4 + 1 = 165 and the
    // enveloped blob 12 + 64 + 132 + 165 = 373. With 4-byte alignment 165 would grow to 168, so
    // the test also guards the packing.
    const size_t want_sizes[] = {132, 68, 128, 165, 373, 44, 44};
    const size_t offsets[] = {offsetof(ECCCIPHERBLOB, HASH),        offsetof(ECCCIPHERBLOB, CipherLen),
                              offsetof(ECCCIPHERBLOB, Cipher),      offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey),
                              offsetof(ENVELOPEDKEYBLOB, PubKey),   offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob),
                              offsetof(FILEATTRIBUTE, FileSize),    offsetof(BLOCKCIPHERPARAM, IVLen)};
    // Cipher follows the 164 fixed bytes; the blob's 389-byte buffer is 373 + 16.
    const size_t want_offsets[] = {128, 160, 164, 12, 76, 208, 32, 32};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(want_sizes[i], sizes[i]) << i;
        EXPECT_EQ(want_sizes[i], skf_header_c_sizes[i]) << i;
    }
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(want_offsets[i], offsets[i]) << i;
        EXPECT_EQ(want_offsets[i], skf_header_c_offsets[i]) << i;
    }
}

TEST(SkfHeader, FunctionListInBindingOrder) {
    // The C array is an expansion of SKF_FUNCTIONS, so adding, dropping or moving an entry there
    // needs the same change here.
    const std::vector<std::string> order = {
        "EnumDev", "ConnectDev", "DisConnectDev", "EnumApplication", "OpenApplication",
        "CloseApplication", "EnumContainer", "OpenContainer", "CloseContainer", "CloseHandle",
        "GenRandom", "ECCSignData", "ECCVerify", "DigestInit", "Digest", "DigestUpdate",
        "DigestUpdateKey", "DigestFinal", "ExportCertificate", "ExportPublicKey", "VerifyPIN",
        "GetFileInfo", "ReadFile", "CreateFile", "WriteFile", "EnumFiles", "DeleteFile",
        "CreateApplication", "CreateContainer", "GenECCKeyPair", "DevAuth", "ImportCertificate",
        "ImportECCKeyPair", "ECCExportSessionKey", "ImportSessionKey", "SetSymmKey", "EncryptInit",
        "Encrypt", "EncryptUpdate", "EncryptFinal", "DecryptInit", "Decrypt", "DecryptUpdate",
        "DecryptFinal", "ExtECCEncrypt", "ExtECCDecrypt"};
    // Both counts are asserted first, so the loop cannot read past the C array.
    ASSERT_EQ(46u, order.size());
    ASSERT_EQ(46, skf_header_c_count);
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ("SKF_" + order[i], skf_header_c_names[i]) << i;
}

TEST(SkfHeader, ValuesTheApiPasses) {
    // These numbers cross the boundary to a separately built device library, so they are pinned as
    // literals: a changed macro would still compile but mean something else there.
    EXPECT_EQ(1u, SGD_SM3);
    EXPECT_EQ(0x00000401u, SGD_SM4_ECB);
    EXPECT_EQ(0x00020800u, SGD_SM2_KEYPAIR);
    EXPECT_EQ(1, USER_TYPE);
    EXPECT_EQ(0xFFu, SECURE_ANYONE_ACCOUNT);
    EXPECT_EQ(0x10u, SECURE_USER_ACCOUNT);
    EXPECT_EQ(0x0A00002Fu, SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(0x6A92u, SKF_SW_FILE_EXISTS);
}

}  // namespace
