#include "Settings.h"

#include "platform/ExecutablePath.h"
#include "platform/IniFile.h"

#include <QDebug>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

QString SkinName = QStringLiteral(":/Skin/0");
int PlayChannel = PlayChannelCloud;
bool AutoStart = false;
bool SaveHistory = true;
bool FirstRun = true;
int DoubleClick = DoubleClickPlay;
QStringList Key;
QStringList History;
QStringList Favorite;

namespace {

const char kOption[] = "Option";
const char kSkinNameDefault[] = ":/Skin/0";
// The profile call that reads SkinName has room for this many characters.
const int kSkinNameMax = 259;

// At most max characters, never splitting a surrogate pair.
QString cutToCharacters(const QString& text, int max)
{
	int units = 0;
	for (int count = 0; count < max && units < text.size(); ++count) {
		units += text.at(units).isHighSurrogate() && units + 1 < text.size()
				&& text.at(units + 1).isLowSurrogate()
			? 2
			: 1;
	}
	return text.left(units);
}

bool isDecimal(const std::string& key)
{
	return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric order of decimal texts of any length: leading zeros dropped, then
// shorter is smaller.
bool numericLess(const std::string& a, const std::string& b)
{
	const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
	const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
	return x.size() != y.size() ? x.size() < y.size() : x < y;
}

// The entries of a list section in ascending order of their key numbers.
// Keys that are no numbers were not written by us and are not read.
QStringList readList(const platform::IniFile& ini, const char* section)
{
	std::vector<std::string> keys;
	for (const std::string& key : ini.Keys(section)) {
		if (isDecimal(key)) {
			keys.push_back(key);
		}
	}
	std::stable_sort(keys.begin(), keys.end(), numericLess);
	QStringList list;
	list.reserve(int(keys.size()));
	for (const std::string& key : keys) {
		list.append(QString::fromStdString(ini.Value(section, key, std::string())));
	}
	return list;
}

void writeList(platform::IniFile& ini, const char* section, const QStringList& list)
{
	ini.RemoveSection(section);
	for (int i = 0; i < list.size(); ++i) {
		ini.SetValue(section, std::to_string(i), list.at(i).toStdString());
	}
}

bool isMissing(const std::string& file)
{
	struct stat st {};
	return lstat(file.c_str(), &st) != 0 && errno == ENOENT;
}

bool flagValue(const platform::IniFile& ini, const char* key, bool fallback)
{
	return ini.IntValue(kOption, key, fallback ? 1 : 0) == 1;
}

} // namespace

QString settingsFilePath()
{
	const std::string folder = platform::ExecutableDir();
	if (folder.empty()) {
		// Not knowing where we are, we neither read nor write any file.
		return QString();
	}
	return QFile::decodeName(QByteArray::fromStdString(folder)) + QStringLiteral("/setting.ini");
}

void loadSettingsFile(const QString& path)
{
	platform::IniFile ini;
	const std::string file = QFile::encodeName(path).toStdString();
	std::string why;
	if (!ini.Load(file, &why) && !isMissing(file)) {
		qWarning().noquote() << "settings not read, the defaults hold:" << QString::fromStdString(why);
	}

	SkinName = cutToCharacters(QString::fromStdString(ini.Value(kOption, "SkinName", kSkinNameDefault)), kSkinNameMax);
	PlayChannel = ini.IntValue(kOption, "PlayChannel", PlayChannelCloud);
	DoubleClick = ini.IntValue(kOption, "DoubleClick", DoubleClickPlay);
	AutoStart = flagValue(ini, "AutoStart", false);
	SaveHistory = flagValue(ini, "SaveHistory", true);
	FirstRun = flagValue(ini, "FirstRun", true);
	Key = readList(ini, "Key");
	History = readList(ini, "History");
	Favorite = readList(ini, "Favorite");
}

bool saveSettingsFile(const QString& path)
{
	const std::string file = QFile::encodeName(path).toStdString();
	if (file.empty()) {
		return false;
	}
	platform::IniFile ini;
	std::string why;
	// Only a missing file may be replaced by ours: one that exists but
	// cannot be read would lose its other sections.
	if (!ini.Load(file, &why) && !isMissing(file)) {
		qWarning().noquote() << "settings not saved, the file stays as it is:" << QString::fromStdString(why);
		return false;
	}
	ini.SetValue(kOption, "SkinName", SkinName.toStdString());
	ini.SetValue(kOption, "PlayChannel", std::to_string(PlayChannel));
	ini.SetValue(kOption, "AutoStart", AutoStart ? "1" : "0");
	ini.SetValue(kOption, "SaveHistory", SaveHistory ? "1" : "0");
	// Every file we write says so: once the first change or exit has saved
	// the settings, no later start is a first run.
	ini.SetValue(kOption, "FirstRun", "0");
	ini.SetValue(kOption, "DoubleClick", std::to_string(DoubleClick));
	writeList(ini, "Key", SaveHistory ? Key : QStringList());
	writeList(ini, "History", History);
	writeList(ini, "Favorite", Favorite);
	if (!ini.Save(file, &why)) {
		qWarning().noquote() << "settings not saved:" << QString::fromStdString(why);
		return false;
	}
	return true;
}
