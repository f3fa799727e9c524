// The desktop program, as shipped, searches a Kad network and shows what
// was published there (ProgramOnKadNetwork): three files under a keyword.
//
// The program is driven as a user drives it, on a virtual X server of the
// test's own: the keyword and then a word nobody published are typed into
// the search box, each followed by Enter. After the searches' 45 s a copy
// of the rows of the other word's tab holds nothing; the rows of the
// keyword's tab are selected and copied, and the clipboard must hold
// exactly the links of the published files. A headless node runs the same
// two searches as a witness of what the network holds. The selected rows'
// menu stores the videos among them as favourites, and a kill right after
// it leaves them and both keywords in the settings file; the next start
// keeps them. A picture of the filled tab is kept in
// screenshots/program-search.png of the build folder.

#ifdef QUILL_E2E_X11

#include "ProgramOnKadNetwork.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace kadnet;
using namespace e2e;
using Kademlia::CUInt128;

namespace {

const char kKeyword[] = "kingfisher";

// A whole search: its 45 s life plus some slack for the last answers.
const std::chrono::seconds kSearchLife(48);

std::string Ed2kLink(const PublishedFile& file)
{
	std::string name;
	for (char c : file.name) {
		name += c == ' ' ? std::string("%20") : std::string(1, c);
	}
	return "ed2k://|file|" + name + '|' + std::to_string(file.size) + '|' + HexId(file.hash) + "|/";
}

std::multiset<std::string> Lines(const std::string& text)
{
	std::multiset<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		lines.insert(line);
	}
	return lines;
}

std::string ReadText(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The values of an ini file's section.
std::multiset<std::string> SectionValues(const std::string& ini, const std::string& section)
{
	std::multiset<std::string> values;
	std::istringstream in(ini);
	std::string line;
	bool inside = false;
	while (std::getline(in, line)) {
		if (!line.empty() && line.front() == '[') {
			inside = line == "[" + section + "]";
		} else if (inside && line.find('=') != std::string::npos) {
			values.insert(line.substr(line.find('=') + 1));
		}
	}
	return values;
}

class ProgramSearchTest : public ProgramOnKadNetwork {};

// Two searches run side by side: the keyword, then a word nobody
// published. The keyword's tab shows exactly the published files, and the
// other tab none of them. Favourites taken from its rows right before a
// kill are the favourites of the next start.
TEST_F(ProgramSearchTest, TypedKeywordShowsExactlyThePublishedFiles)
{
	const CUInt128 keywordId = KeywordId(kKeyword);
	std::string unknown;
	for (const char* word : {"lanternfish", "peregrine", "quicksilver", "thistledown"}) {
		if (TopByte(KeywordId(word)) != TopByte(keywordId)) {
			unknown = word;
			break;
		}
	}
	ASSERT_FALSE(unknown.empty());
	const auto started = Clock::now();
	std::mt19937 random(11);
	const std::vector<PublishedFile> files = {
		{IdWithTopByte(0x11, random), "Kingfisher River 1080p.mkv", 4700000000ull, 12},
		{IdWithTopByte(0x22, random), "kingfisher-call.mp3", 5242880, 3},
		{IdWithTopByte(0x33, random), "翠鸟 Kingfisher 纪录片.mp4", 734003200, 7},
	};
	ASSERT_NO_FATAL_FAILURE(StartNetwork(keywordId, files));

	ASSERT_NO_FATAL_FAILURE(Install());
	ASSERT_NO_FATAL_FAILURE(StartProgram());
	const std::optional<X11Window> window = MainWindowOnceReady();
	ASSERT_TRUE(window.has_value());
	std::this_thread::sleep_until(started + kSettle);

	ASSERT_TRUE(SearchInProgram(*window, kKeyword)) << m_refusals << " searches refused";
	ASSERT_TRUE(SearchInProgram(*window, unknown)) << m_refusals << " searches refused";
	KadNodeProcess& witness = *m_nodes[kWitness];
	const std::optional<int> found = witness.Search(kKeyword, Ms(5000));
	const std::optional<int> nothing = witness.Search(unknown, Ms(5000));
	ASSERT_TRUE(found.has_value() && nothing.has_value());
	ASSERT_GE(*found, 0);
	ASSERT_GE(*nothing, 0);
	witness.CollectFor(kSearchLife);
	EXPECT_FALSE(m_windows->MessageShows(m_window->Pid(), window->id, Ms(0)))
		<< "the program showed a message during the search";

	std::multiset<std::string> expected;
	for (const PublishedFile& file : files) {
		expected.insert(Ed2kLink(file));
	}
	std::multiset<std::string> witnessed;
	for (const NodeSearchResult& result : witness.Results(*found)) {
		witnessed.insert(result.link);
	}
	EXPECT_EQ(witnessed, expected) << "the headless node's search beside the program";
	EXPECT_TRUE(witness.Results(*nothing).empty());

	// The other word's tab, opened last, is the current one: its copy
	// replaces the links with nothing.
	const std::optional<std::string> none = CopyCurrentTab(*window);
	EXPECT_TRUE(!none || none->empty()) << "the tab of \"" << unknown << "\" shows:\n" << *none;

	// The keyword's tab.
	m_windows->Click(*window, kFirstTabX, kFirstTabY);
	const std::optional<std::string> copied = CopyRows(*window);
	Screenshot(QUILL_BINARY_DIR "/screenshots/program-search.png", *window);
	ASSERT_TRUE(copied.has_value()) << "nothing on the clipboard after Ctrl+A, Ctrl+C in the result list";
	EXPECT_NE(copied->back(), '\n') << "no line break after the last link";
	EXPECT_EQ(Lines(*copied), expected) << "clipboard:\n" << *copied;
	EXPECT_TRUE(m_window->IsRunning()) << "the program ended during the test";

	// Its rows are still selected: their menu (the menu key) stores the
	// videos among them as favourites, and a kill follows once they are
	// on disk.
	m_windows->Xdotool({"key", "--clearmodifiers", "Menu"});
	std::this_thread::sleep_for(Ms(300));
	m_windows->Xdotool({"key", "--clearmodifiers", "Down", "Down", "Return"});
	std::multiset<std::string> videos;
	for (const PublishedFile& file : files) {
		if (file.name.find(".mp3") == std::string::npos) {
			videos.insert(Ed2kLink(file));
		}
	}
	// Stored while the program runs; a loaded machine can take seconds.
	for (const auto until = std::chrono::steady_clock::now() + Seconds(30);
		 SectionValues(ReadText(InstallFolder() + "/setting.ini"), "Favorite") != videos
		 && std::chrono::steady_clock::now() < until;) {
		std::this_thread::sleep_for(Ms(100));
	}
	m_window->Kill();
	EXPECT_EQ(m_window->WaitExit(Seconds(10)), 128 + SIGKILL);
	const std::string killed = ReadText(InstallFolder() + "/setting.ini");
	EXPECT_EQ(SectionValues(killed, "Favorite"), videos) << "setting.ini after the kill:\n" << killed;
	// The searches went into it long before.
	EXPECT_NE(killed.find("[Key]\n0=" + unknown + "\n1=" + std::string(kKeyword) + "\n"), std::string::npos)
		<< "setting.ini after the kill:\n"
		<< killed;

	// The next start reads them, and its own end writes them back.
	ASSERT_NO_FATAL_FAILURE(StartProgram());
	ASSERT_TRUE(m_windows->MainWindow(*m_window, Seconds(60)));
	ASSERT_EQ(kill(m_window->Pid(), SIGTERM), 0);
	EXPECT_EQ(m_window->WaitExit(Seconds(30)), 0);
	const std::string ended = ReadText(InstallFolder() + "/setting.ini");
	EXPECT_EQ(SectionValues(ended, "Favorite"), videos) << "setting.ini after the next start:\n" << ended;
}

} // namespace

#else

#include <gtest/gtest.h>

TEST(ProgramSearchTest, TypedKeywordShowsExactlyThePublishedFiles)
{
	GTEST_SKIP() << "built without xcb: the test drives the program on an X server";
}

#endif
