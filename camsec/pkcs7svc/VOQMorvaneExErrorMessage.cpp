// The service library's code-to-text table and GetErrorcodeMessage.
// The texts are stored exactly as the library has always handed them out,
// punctuation included: some rows use an ASCII comma where others use a
// full-width one, one row ends a clause with "。", and the text of 0xA2A0001E
// begins with a blank.

#include "VOQMorvaneExErrorMessage.h"

#include <cstdlib>
#include <cstring>

#include "error_table.h"

namespace MorvaneEx {
namespace errtext {
namespace {

constexpr Row kRows[] = {
    {0x00000000U, "操作成功"},
    {0xA2A00001U, "标志错误"},
    {0xA2A00002U, "分配内存失败"},
    {0xA2A00003U, "没有发现索引"},
    {0xA2A00004U, "原文数据BUF为NULL"},
    {0xA2A00006U, "原文数据长度不是正数"},
    {0xA2A00007U, "原文数据长度超出限制"},
    {0xA2A00009U, "输出结果数据BUF为NULL"},
    {0xA2A0000AU, "输出结果长度指针为NULL"},
    {0xA2A0000BU, "私钥BUF为NULL"},
    {0xA2A0000CU, "私钥长度不是正数"},
    {0xA2A0000DU, "公钥证书BUF为NULL"},
    {0xA2A0000EU, "公钥证书长度不是正数"},
    {0xA2A0000FU, "公钥证书数据不正确"},
    {0xA2A00010U, "加密公钥证书BUF为NULL"},
    {0xA2A00011U, "加密公钥证书长度不是正数"},
    {0xA2A00012U, "签名公钥证书BUF为NULL"},
    {0xA2A00013U, "签名公钥证书长度不是正数"},
    {0xA2A00014U, "P1数据BUF为NULL"},
    {0xA2A00015U, "P1数据长度不是正数"},
    {0xA2A00016U, "P1数据长度指针为NULL"},
    {0xA2A00017U, "P7数据BUF为NULL"},
    {0xA2A00018U, "P7数据长度不是正数"},
    {0xA2A00019U, "P7数据长度超出限制"},
    {0xA2A0001AU, "算法名称错误"},
    {0xA2A0001BU, "算法OID错误"},
    {0xA2A0001CU, "摘要算法名称错误或者不支持该算法"},
    {0xA2A0001DU, "摘要算法名称BUF为NULL"},
    {0xA2A0001EU, " 摘要算法与标志不符"},
    {0xA2A0001FU, "对称算法名称BUF为NULL"},
    {0xA2A00020U, "对称算法名称错误或者不支持该算法"},
    {0xA2A00021U, "对称密钥数据BUF为NULL"},
    {0xA2A00022U, "对称密钥长度不是正数"},
    {0xA2A00023U, "对称向量数据BUF为NULL"},
    {0xA2A00024U, "对称向量长度不是正数"},
    {0xA2A00025U, "对称加密数据BUF为NULL"},
    {0xA2A00026U, "对称加密数据长度不是正数"},
    {0xA2A00027U, "对称加密数据长度超出限制"},
    {0xA2A00028U, "对称加密数据长度指针为NULL"},
    {0xA2A00029U, "对称向量长度指针为NULL"},
    {0xA2A0002AU, "对称密钥长度错误"},
    {0xA2A0002BU, "对称向量长度错误"},
    {0xA2A0002CU, "对称算法与标志不符"},
    {0xA2A0002DU, "非对称加密结果数据BUF为NULL"},
    {0xA2A0002EU, "非对称加密结果数据长度不是正数"},
    {0xA2A0002FU, "非对称加密结果数据长度指针为NULL"},
    {0xA2A00030U, "公钥加密结果长度与标志不符"},
    {0xA2A00031U, "证书与标志不符"},
    {0xA2A00032U, "随机数长度不是正数"},
    {0xA2A00033U, "随机数长度超出限制"},
    {0xA2A00034U, "函数[RAND_bytes]失败，随机数生成失败"},
    {0xA2A00035U, "P7类型与标志不符"},
    {0xA2A00036U, "证书X509为NULL"},
    {0xA2A00037U, "P1签名数据长度与标志不符"},
    {0xA2A00038U, "P7类型错误"},
    {0xA2A00039U, "P7数据不是签名数据"},
    {0xA2A0003AU, "P7数据不是信封"},
    {0xA2A0003BU, "DER编码类型错误"},
    {0xA2A0003CU, "DER编码长度错误"},
    {0xA2A0003DU, "DER数据错误"},
    {0xA2A0003EU, "BASE64解码失败,输入数据不是完整的BASE64数据"},
    {0xA2A0003FU, "内存分配失败，国密库函数[EVP_SM2_CTX_new]失败"},
    {0xA2A00040U, "P7数据不是签名数字信封"},
    {0xA2A00041U, "接口调用前没有调用Init接口"},
    {0xA2A00042U, "p1数据长度与证书不一致"},
    {0xA2A00043U, "摘要算法与证书不一致"},
    {0xA2A00044U, "对称加密数据长度错误"},
    {0xA2A00048U, "输出的原数据长度指针为NULL"},
    {0xA2A00100U, "windows系统下产生索引失败, 函数[_ftime_s]失败"},
    {0xA2A00101U, "unix系统下产生索引失败, 函数[gettimeofday]失败"},
    {0xA2A00200U, "BASE64编码失败,函数[EVP_EncodeBlock]失败"},
    {0xA2A00201U, "BASE64解码失败,函数[EVP_DecodeUpdate]失败"},
    {0xA2A00202U, "BASE64解码失败,函数[EVP_DecodeFinal]失败"},
    {0xA2A00203U, "BASE64解码失败,EVP_DECODEBLOCK失败"},
    {0xA2A00204U, "做摘要失败，函数[EVP_DigestInit]失败"},
    {0xA2A00205U, "做摘要失败，函数[EVP_DigestUpdate]失败"},
    {0xA2A00206U, "做摘要失败，函数[EVP_DigestFinal]失败"},
    {0xA2A00207U, "做摘要失败，函数[EVP_Digest]失败"},
    {0xA2A00208U, "对称加密失败，函数[EVP_EncryptInit]失败"},
    {0xA2A00209U, "对称加密失败，函数[EVP_EncryptUpdate]失败"},
    {0xA2A0020AU, "对称加密失败，函数[EVP_EncryptFinal]失败"},
    {0xA2A0020BU, "对称解密失败，函数[EVP_DecryptInit]失败"},
    {0xA2A0020CU, "对称解密失败，函数[EVP_DecryptUpdate]失败"},
    {0xA2A0020DU, "对称解密失败，函数[EVP_DecryptFinal]失败"},
    {0xA2A0020EU, "P1签名失败，函数[EVP_SignInit]失败"},
    {0xA2A0020FU, "P1签名失败，函数[EVP_SignUpdate]失败"},
    {0xA2A00210U, "P1签名失败，函数[EVP_SignFinal]失败"},
    {0xA2A00211U, "P1验签名失败，函数[EVP_VerifyInit]失败"},
    {0xA2A00212U, "P1验签名失败，函数[EVP_VerifyUpdate]失败"},
    {0xA2A00213U, "P1验签名失败，函数[EVP_VerifyFinal]失败"},
    {0xA2A00300U, "BIO写数据失败，函数[BIO_write]失败"},
    {0xA2A00301U, "BIO读数据失败，函数[BIO_read]失败"},
    {0xA2A00302U, "通过内存创建BIO失败，函数[BIO_new_mem_buf]失败"},
    {0xA2A00303U, "获取BIO中内存长度失败，函数[BIO_get_mem_data]返回长度为0"},
    {0xA2A00400U, "P7添加接受者失败，函数[PKCS7_add_recipient]失败"},
    {0xA2A00401U, "P7设置对称算法失败，函数[PKCS7_set_cipher]失败"},
    {0xA2A00402U, "创建P7失败，函数[PKCS7_new]失败"},
    {0xA2A00403U, "设置P7类型失败，函数[PKCS7_set_type]失败"},
    {0xA2A00404U, "P7创建数据内容失败，函数[PKCS7_content_new]失败"},
    {0xA2A00405U, "P7设置不带原文的签名失败，函数[PKCS7_set_detached]失败"},
    {0xA2A00406U, "P7添加签名者信息失败，函数[PKCS7_add_signature]失败"},
    {0xA2A00407U, "P7添加证书失败，函数[PKCS7_add_certificate]失败"},
    {0xA2A00408U, "P7数据Init失败，函数[PKCS7_dataInit]失败"},
    {0xA2A00409U, "P7数据Final失败，函数[PKCS7_dataFinal]失败"},
    {0xA2A0040AU, "P7数据Decode失败，函数[PKCS7_dataDecode]失败"},
    {0xA2A0040BU, "P7获取签名者信息失败，函数[PKCS7_get_signer_info]失败"},
    {0xA2A0040CU, "P7签名者数量为0，函数[SK_PKCS7_SIGNER_INFO_NUM]值为0"},
    {0xA2A0040DU, "从签名者SK中获取签名者信息失败。函数[sk_PKCS7_SIGNER_INFO_value]值为NULL"},
    {0xA2A0040EU, "从P7中获取X509失败，函数[PKCS7_cert_from_signer_info]值为NULL"},
    {0xA2A0040FU, "P7验签失败，函数[PKCS7_signatureVerify]失败"},
    {0xA2A00410U, "P7转DER编码失败，函数[i2d_PKCS7]失败"},
    {0xA2A00411U, "der编码转P7失败，函数[d2i_PKCS7]失败"},
    {0xA2A00500U, "从X509获取公钥失败，函数[X509_get_pubkey]失败"},
    {0xA2A00501U, "证书数据不正确，DER编码转X509失败，函数[d2i_X509]失败"},
    {0xA2A00502U, "获取证书颁发者名称失败，函数[X509_get_issuer_name]失败"},
    {0xA2A00503U, "获取证书序列号失败，函数[X509_get_serialNumber]失败"},
    {0xA2A00504U, "X509转证书失败，不是正确的X509，函数[i2d_X509]失败"},
    {0xA2A00505U, "私钥错误，函数[d2i_PrivateKey]失败"},
    {0xA2A00600U, "JNI创建数据失败，函数[NewByteArray]失败"},
    {0xA2A0F001U, "国密库错误"},
    {0xA2A0F002U, "国密库MALLOC错误"},
    {0xA2A0F003U, "国密库PARAM错误"},
    {0xA2A0F004U, "国密库BN_NEW错误"},
    {0xA2A0F005U, "国密库BIN2BN错误"},
    {0xA2A0F006U, "国密库GROUP错误"},
    {0xA2A0F007U, "国密库ECKEY错误"},
    {0xA2A0F008U, "国密库INTER错误"},
    {0xA2A0F009U, "国密库BN2POINT错误"},
    {0xA2A0F00AU, "国密库COMPUTEZ错误"},
    {0xA2A0F00BU, "国密库VERIFY错误"},
    {0xA2A0F00CU, "国密库ENCRYPT错误"},
    {0xA2A0F00DU, "国密库DECRYPT错误"},
    {0xA2A0F00EU, "国密库GENKEY错误"},
    {0xA2A0F00FU, "国密库INITCTX错误"},
    {0xA2A0F010U, "国密库BUFFER_TOOSHORT错误"},
    {0xA2A0F065U, "国密库SM2PUBKEY错误"},
    {0xA2A0F066U, "国密库SM2PRIVKEY错误"},
    {0xA2A0F067U, "国密库SM2CERT错误"},
    {0xA2A0F068U, "国密库SM2PRIVKEY_NEW错误"},
    {0xA2A0F0C9U, "国密库SM4_ENCRYPT错误"},
    {0xA2A0F0CAU, "国密库SM4_DECRYPT错误"},
    {0xFFFFFFFCU, "没有找到底层库对象句柄，句柄已经销毁"},
    {0xFFFFFFFDU, "java返回对象中的resultdata数组对象没有找到"},
    {0xFFFFFFFEU, "底层库对象句柄为0"},
    {0xFFFFFFFFU, "创建底层库对象失败"},
};

constexpr bool ascending(const Row *r, size_t n) {
    for (size_t i = 1; i < n; ++i)
        if (!(r[i - 1].code < r[i].code)) return false;
    return true;
}
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
static_assert(ascending(kRows, kRowCount), "the table is searched by bisection");

}  // namespace

const char *const kDefaultText = "未知错误码，请及时反馈以便排查";

const Row *rows(size_t *count) {
    *count = kRowCount;
    return kRows;
}

const char *lookup(int code) {
    const uint32_t key = static_cast<uint32_t>(code);
    size_t lo = 0, hi = kRowCount;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (kRows[mid].code < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (lo < kRowCount && kRows[lo].code == key) ? kRows[lo].text : kDefaultText;
}

}  // namespace errtext
}  // namespace MorvaneEx

int CVOQMorvaneExErrorMessage::GetErrorcodeMessage(int code, unsigned char **text, int &textLen) {
    const char *msg = MorvaneEx::errtext::lookup(code);
    textLen = 0;
    if (!text) return MORVANE_OK;
    const size_t n = std::strlen(msg);
    unsigned char *buf = static_cast<unsigned char *>(std::calloc(n + 1, 1));
    *text = buf;
    if (!buf) return MORVANE_ERR_MALLOC;
    std::memcpy(buf, msg, n);
    textLen = static_cast<int>(n);
    return MORVANE_OK;
}
