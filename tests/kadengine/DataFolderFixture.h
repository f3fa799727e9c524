/*
 * Gives each test its own directory under /tmp, with helpers that place files in it before the
 * code under test runs and inspect them afterwards. SetUp and TearDown bracket the test, so files
 * never carry over.
 */
#ifndef TESTS_KADENGINE_DATAFOLDERFIXTURE_H
#define TESTS_KADENGINE_DATAFOLDERFIXTURE_H

// A fresh data folder per test, with the node settings loaded from it.

#include "kademlia/Preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class DataFolderTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Must be a writable array, since mkdtemp replaces the X characters in place.
		char folder[] = "/tmp/kaddata-XXXXXX";
		ASSERT_NE(mkdtemp(folder), nullptr);
		m_folder = folder;
		thePrefs::Load(DataDir());
	}

	void TearDown() override
	{
		std::filesystem::remove_all(m_folder);
	}

	// Ends in a slash because callers append names directly.
	wxString DataDir() const { return wxString::FromUTF8((m_folder + "/").c_str()); }
	std::string PathOf(const std::string& name) const { return m_folder + "/" + name; }

	// A missing file also reads as empty, so use Exists to tell them apart.
	std::string Content(const std::string& name) const
	{
		std::ifstream in(PathOf(name), std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

	void Put(const std::string& name, const std::string& content) const
	{
		std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
		out << content;
	}

	std::string m_folder;
};

#endif
