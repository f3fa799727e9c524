// The update description: what is read from it, what makes it refused, and
// when it asks for an update.

#include "update/UpdateInfo.h"

#include <gtest/gtest.h>

#include <string>

using update::NeedUpdate;
using update::ParseUpdateXml;
using update::UpdateInfo;

namespace {

// Letters in both cases: the expected values in FieldsAreRead hold this same text, so a parser
// that folded the case of the MD5 would fail there.
const char kMd5[] = "0123456789abcdef0123456789ABCDEF";

// The arguments go into the XML as they stand, without escaping. That lets a case put raw 8-bit
// bytes or an empty element into a field, but an "&" or "<" in an argument would change the markup
// itself.
std::string Description(const std::string& version, const std::string& compress = "zip",
	const std::string& md5 = kMd5, const std::string& url = "http://127.0.0.1/p.zip")
{
	return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<update>\n  <version>" + version + "</version>\n  <md5>" + md5
		+ "</md5>\n  <file_url>" + url + "</file_url>\n  <compress>" + compress + "</compress>\n</update>\n";
}

} // namespace

TEST(UpdateDescription, FieldsAreRead)
{
	struct Case {
		const char* name;
		std::string body;
		UpdateInfo expected;
	};
	const Case cases[] = {
		{"plain", Description("1.0.0.8"), {"1.0.0.8", kMd5, "http://127.0.0.1/p.zip", "zip"}},
		{"commas", Description("1,0,0,8"), {"1.0.0.8", kMd5, "http://127.0.0.1/p.zip", "zip"}},
		{"byte-order mark", "\xEF\xBB\xBF" + Description("1.0.0.8"), {"1.0.0.8", kMd5, "http://127.0.0.1/p.zip", "zip"}},
		{"entities",
			"<update><version>1.0.0.8</version><md5>" + std::string(kMd5)
				+ "</md5><file_url>http://h/p?a=1&amp;b=&#50;&#x33;</file_url><compress>&#x7A;ip</compress></update>",
			{"1.0.0.8", kMd5, "http://h/p?a=1&b=23", "zip"}},
		{"nothing trimmed", Description(" 1.0.0.8 ", "zip", " " + std::string(kMd5) + " "),
			{" 1.0.0.8 ", " " + std::string(kMd5) + " ", "http://127.0.0.1/p.zip", "zip"}},
		{"text after a child and a comment",
			"<update><version><!-- new -->\n<b/>1.0.0.8<i>x</i>9</version><md5>m</md5><file_url>u</file_url>"
			"<compress>ZIP64</compress></update>",
			{"1.0.0.8", "m", "u", "ZIP64"}},
		{"first of each name",
			"<update><version>2.0</version><version>3.0</version><md5>a</md5><md5>b</md5><file_url>u</file_url>"
			"<compress>zip</compress></update>",
			{"2.0", "a", "u", "zip"}},
		{"after another top-level element",
			"<other><update><version>9.9</version></update></other>" + Description("1.0.0.8"),
			{"1.0.0.8", kMd5, "http://127.0.0.1/p.zip", "zip"}},
		{"attributes and unknown elements ignored",
			"<update lang=\"zh\"><note>x</note><version kind=\"full\">1.1</version><md5>m</md5>"
			"<file_url>u</file_url><compress>zip</compress></update>",
			{"1.1", "m", "u", "zip"}},
		{"8-bit text as it stands", Description("1.2", "zip", "m", "http://h/\xB8\xFC\xD0\xC2.zip"),
			{"1.2", "m", "http://h/\xB8\xFC\xD0\xC2.zip", "zip"}},
		{"unclosed tags are not matched", "<update><version>1.2</v><md5>m</m><file_url>u</f><compress>zip</c></update>",
			{"1.2", "m", "u", "zip"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Made anew for each case, so that a field the parser left unset can't pass with the value
		// of the case before.
		UpdateInfo info;
		std::string reason;
		EXPECT_TRUE(ParseUpdateXml(c.body, info, reason)) << reason;
		EXPECT_EQ(info.version, c.expected.version);
		EXPECT_EQ(info.md5, c.expected.md5);
		EXPECT_EQ(info.file_url, c.expected.file_url);
		EXPECT_EQ(info.compress, c.expected.compress);
	}
}

TEST(UpdateDescription, RefusedDescriptions)
{
	struct Case {
		const char* name;
		std::string body;
		const char* reason; // a part of the reason
	};
	// Most rows spoil one thing in an otherwise complete description, and the reason has to name
	// it. The match is on a fragment, so the wording around it may change. The row over 1 MB is a
	// valid description followed by 1048576 spaces, so nothing but its size can refuse it.
	const Case cases[] = {
		{"empty", "", "empty"},
		{"not XML", "<html><body>404 Not Found", "XML"},
		{"plain text", "version=1.0.0.8", "XML"},
		{"unknown entity kept", "<update><version>&bogus;</version></update>", "version"},
		{"unterminated", "<update><version>1.0", "XML"},
		{"capital Update", "<Update><version>1.0.0.8</version><md5>m</md5><file_url>u</file_url><compress>zip</compress></Update>",
			"no update element"},
		{"nested update only", "<root>" + Description("1.0.0.8") + "</root>", "no update element"},
		{"no version", "<update><md5>m</md5><file_url>u</file_url><compress>zip</compress></update>", "version"},
		{"bad version", Description("1.0.0.8.", "zip"), "version"},
		{"leading zero", Description("01.2"), "version"},
		{"too large component", Description("1.70000"), "version"},
		{"plus sign", Description("+1.2"), "version"},
		{"white space only version", Description("  "), "version"},
		{"version in CDATA only", "<update><version><![CDATA[1.2]]></version><md5>m</md5><file_url>u</file_url>"
								  "<compress>zip</compress></update>",
			"version"},
		{"no md5", Description("1.2", "zip", ""), "md5"},
		{"no file_url", Description("1.2", "zip", kMd5, ""), "file_url"},
		{"gzip", Description("1.2", "gzip"), "compress"},
		{"empty compress", Description("1.2", ""), "compress"},
		{"zi", Description("1.2", "zi"), "compress"},
		{"larger than 1 MB", Description("1.2") + std::string(1024 * 1024, ' '), "larger"},
		// Unbounded, the parser's recursion would overflow the stack.
		{"deeply nested", [] {
			 // 300000 times the three bytes of "<a>" are 900000 bytes, less than the 1048576 of
			 // the size row above. The size limit therefore doesn't catch this body, and the limit
			 // on tags has to.
			 std::string deep;
			 for (int i = 0; i < 300000; ++i) {
				 deep += "<a>";
			 }
			 return deep;
		 }(),
			"tags"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		UpdateInfo info;
		std::string reason;
		EXPECT_FALSE(ParseUpdateXml(c.body, info, reason));
		EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
	}
}

// The counterpart of the "deeply nested" case: the bound on tags must leave room for ordinary
// nesting. The 500 inner elements, the update element and its four fields make 505 opening tags.
TEST(UpdateDescription, ManyNestedElementsWithinTheBoundParse)
{
	std::string body;
	for (int i = 0; i < 500; ++i) {
		body += "<a>";
	}
	// The fields go in front of the nested elements, and the closing tags follow below, so the
	// whole chain is one more child of update and is ignored like other unknown elements.
	body = "<update><version>1.3</version><md5>m</md5><file_url>u</file_url><compress>zip</compress>" + body;
	for (int i = 0; i < 500; ++i) {
		body += "</a>";
	}
	body += "</update>";
	UpdateInfo info;
	std::string reason;
	EXPECT_TRUE(ParseUpdateXml(body, info, reason)) << reason;
	EXPECT_EQ(info.version, "1.3");
}

TEST(UpdateDescription, NeedUpdate)
{
	struct Case {
		const char* remote;
		const char* local;
		bool need;
	};
	const Case cases[] = {
		{"1.0.0.8", "1.0.0.7", true},
		{"1.0.0.7", "1.0.0.7", false},
		{"1.0.0.6", "1.0.0.7", false},
		{"1.0.0.7.0", "1.0.0.7", false},
		{"1.0.0.7.1", "1.0.0.7", true},
		{"1.0.0.10", "1.0.0.9", true},
		{"1.0.0.8", "", true},         // nothing installed, or no marker in the file
		{"bad", "", true},             // even then
		{"bad", "1.0.0.7", false},     // an invalid offer is never newer
		{"1.0.0.8", "garbage", true},  // an unreadable local version orders first
		{"0.0", "garbage", false},
	};
	for (const Case& c : cases) {
		UpdateInfo remote;
		// The other fields stay empty: the answer has to come from the two versions alone.
		remote.version = c.remote;
		EXPECT_EQ(NeedUpdate(remote, c.local), c.need) << c.remote << " over " << c.local;
	}
}
