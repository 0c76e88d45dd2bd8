// The rule for URLs that are shown, and the mask of a call's known
// passwords: the password goes in every spelling, the rest of the text
// stays as passed.
#include "net/textsafety.h"

#include "testutil.h"

#include <gtest/gtest.h>

using TestUtil::q;

namespace {

struct UrlCase
{
    const char* name;
    const char* text;
    const char* shown;
};
DOVED_PRINT_AS_NAME(UrlCase)

class RemoveUrlPasswordTest : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(RemoveUrlPasswordTest, ShowsTheTextWithoutThePassword)
{
    EXPECT_EQ(TextSafety::RemoveUrlPassword(q(GetParam().text)).toStdString(), GetParam().shown);
}

const UrlCase kUrlCases[] = {
    {"Plain", "ftp://u:pw@h/x", "ftp://u@h/x"},
    {"RawBlank", "ftp://u:pa ss@h/x", "ftp://u@h/x"},
    {"BlankInUserToo", "ftp://my user:pa ss@h/x", "ftp://my user@h/x"},
    {"EscapedCharacters", "ftp://u:p%40s%3As%25@h/x", "ftp://u@h/x"},
    // Qt reads the authority to the first "@" and fails; libcurl may read
    // it to the last: the widest reading goes.
    {"RawAt", "ftp://u:p@ss@h/x", "ftp://u@h/x"},
    {"RawColon", "ftp://u:pa:ss@h/x", "ftp://u@h/x"},
    {"NonAscii", "ftp://u:\xE5\xAF\x86\xE7\xA0\x81@h/x", "ftp://u@h/x"},
    {"PasswordWithoutUser", "http://:pw@h/", "http://@h/"},
    {"NoPath", "ftp://u:pw@h:21", "ftp://u@h:21"},
    {"QueryOrFragmentEndsTheAuthority", "http://u:pw@h?a=b:c@d#e:f@g", "http://u@h?a=b:c@d#e:f@g"},
    {"SchemeInAnyCase", "HTTPS://u:pw@h/", "HTTPS://u@h/"},
    {"WithoutScheme", "//u:pw@h/x", "//u@h/x"},
    // libcurl reads an authority after one slash or three, and guesses a
    // scheme for a text it does not see one in.
    {"OneSlash", "ftp:/u:pw@h/x", "ftp:/u@h/x"},
    {"ThreeSlashes", "ftp:///u:pw@h/x", "ftp:///u@h/x"},
    {"Backslashes", "ftp:/\\u:pw@h/x", "ftp:/\\u@h/x"},
    {"SchemeWithoutSlashes", "ftp:u:pw@h/x", "ftp@h/x"},
    {"SchemeOfADigit", "0://u:pw@h/x", "0://u@h/x"},
    // Everything but the password as passed: no decoding, no new case.
    {"RestAsPassed", "http://U:pw@Host:80/a%41 b/%7e?q=%20#f", "http://U@Host:80/a%41 b/%7e?q=%20#f"},
    {"UserOnly", "ftp://user@h/x", "ftp://user@h/x"},
    {"AtAndColonInThePath", "http://h:8080/a:b@c", "http://h:8080/a:b@c"},
    // A raw "/", "?" or "#" in a password ends the authority as written (the
    // URL is refused): the password still never shows.
    {"RawSlash", "http://admin:Secr3t/x@127.0.0.1:9/", "http://admin@127.0.0.1:9/"},
    {"RawQuestionMark", "http://admin:Sec?r3t@127.0.0.1:9/a", "http://admin@127.0.0.1:9/a"},
    {"RawHash", "ftp://u:pa#ss@h/x", "ftp://u@h/x"},
    {"RawSlashInALogLine", "初始化服务地址：http://admin:a/b/c@h:1/ and more", "初始化服务地址：http://admin@h:1/ and more"},
    {"RawSlashBeforeAnotherUrl", "http://u:p/w@h/ then ftp://v:q@g/", "http://u@h/ then ftp://v@g/"},
    {"PortThenAtInThePath", "http://h:8080/img/logo@2x.png", "http://h:8080/img/logo@2x.png"},
    {"UserInformationAlone", "user:pw@host", "user@host"},
    // Error texts of Qt and libcurl quote the URL among words.
    {"QuotedDecoded", "Error while uploading ftp://u:pa ss@h/x: Uploading file failed:\n550 No",
     "Error while uploading ftp://u@h/x: Uploading file failed:\n550 No"},
    {"TwoUrls", "from ftp://a:b c@h/ to http://d:e@f/", "from ftp://a@h/ to http://d@f/"},
    // Logged before it is refused for them.
    {"ControlCharacters", "http://u:p\tw\r\n@h/", "http://u@h/"},
};

INSTANTIATE_TEST_SUITE_P(Texts, RemoveUrlPasswordTest, ::testing::ValuesIn(kUrlCases),
                         [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

struct MaskCase
{
    const char* name;
    const char* url;      // the call's URL, or null
    const char* password; // the call's password argument, or null
    const char* text;     // a free text quoting the password
    const char* shown;
};
DOVED_PRINT_AS_NAME(MaskCase)

class PasswordMaskTest : public ::testing::TestWithParam<MaskCase>
{
};

TEST_P(PasswordMaskTest, MasksEveryFormOfTheKnownPasswords)
{
    TextSafety::PasswordMask mask;
    if (GetParam().url)
        mask.AddUrl(q(GetParam().url));
    if (GetParam().password)
        mask.AddPassword(q(GetParam().password));
    EXPECT_EQ(mask.Apply(q(GetParam().text)).toStdString(), GetParam().shown);
}

const MaskCase kMaskCases[] = {
    {"AsWritten", "ftp://u:pa%20ss@h/", nullptr, "refused pa%20ss", "refused ******"},
    {"Decoded", "ftp://u:pa%20ss@h/", nullptr, "login pa ss refused", "login ****** refused"},
    {"EncodedAnyCase", "ftp://u:p%c3%a9@h/", nullptr, "bad p%C3%A9 and p%c3%a9", "bad ****** and ******"},
    {"NonAsciiDecoded", "ftp://u:%E5%AF%86@h/", nullptr, "word \xE5\xAF\x86.", "word ******."},
    {"AsQtShowsTheUrl", "ftp://u:a\"b@h/", nullptr, "at ftp://u:a%22b@h/x", "at ftp://u@h/x"},
    {"RawAt", "ftp://u:p@ss@h/", nullptr, "said p@ss", "said ******"},
    {"Argument", nullptr, "Kx1 Vw2", "PASS Kx1 Vw2 refused", "PASS ****** refused"},
    {"ArgumentEncoded", nullptr, "Kx1 Vw2", "ftp://u:Kx1%20Vw2@h/", "ftp://u@h/"},
    {"ArgumentAsLatin1", nullptr, "Kx1\xE5\xAF\x86", "PASS Kx1? refused", "PASS ****** refused"},
    {"LongestFormFirst", "ftp://u:ab%20c@h/", "ab", "ab c", "******"},
    {"NoPassword", "ftp://u@h/", nullptr, "ftp://u@h/ said u", "ftp://u@h/ said u"},
    // Without a known password, the URL rule alone.
    {"UnknownPasswordInUrl", nullptr, nullptr, "at ftp://u:x y@h/", "at ftp://u@h/"},
};

INSTANTIATE_TEST_SUITE_P(Texts, PasswordMaskTest, ::testing::ValuesIn(kMaskCases),
                         [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

} // namespace
