/*
 * Moves settings from the registry store into g_dbg, its common file sink and the modules, writing
 * a default back where a value is missing or mistyped. Numbers go through DbgReadDword, texts
 * through ReadStringSetting. DbgReadConfig has to read the category thresholds before the file
 * settings, because DbgReadFileConfig returns at once while the File threshold is 0.
 */
#include "DbgConfig.h"

#include "DbgInternal.h"
#include "DbgWriter.h"
#include "PathUtil.h"
#include "Registry.h"

#include <cstdlib>
#include <string>

namespace {

// Names and defaults are both indexed by DbgFormatIndex and must keep its order. The names are the
// stored keys, so respelling one, "ffunciton" included, would leave existing settings unread.
const char* const kFormatNames[DBG_FORMAT_COUNT] = {
	"ftms", "ftus", "flevel", "fmodule", "ffile", "fline", "ffunciton", "fthreadId"};
const uint32_t kFormatDefaults[DBG_FORMAT_COUNT] = {0, 0, 1, 1, 0, 0, 0, 0};
const char* const kCategoryKeys[DBG_CATEGORY_COUNT] = {
	"Log\\Category\\Stdout", "Log\\Category\\IdeDebug", "Log\\Category\\File", "Log\\Category\\Net"};

constexpr uint8_t kDefaultModuleLevel = 4;
constexpr uint8_t kDefaultThreshold = 9;

// Only absolute paths are taken from the environment. With XDG_STATE_HOME unset, HOME=/home/u and
// the program nat, the result is /home/u/.local/state/Log/nat.
std::string DefaultFolder(const char* program)
{
	const char* state = std::getenv("XDG_STATE_HOME");
	std::string base;
	if (state && state[0] == '/') {
		base = state;
	} else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
		base = std::string(home) + "/.local/state";
	} else {
		base = "/tmp";
	}
	return base + "/Log/" + program;
}

// Reads a string setting straight into its field. A missing or mistyped
// value is written back with the default; a stored text too long for the
// field gives the default for this reading and stays as the operator wrote it.
void ReadStringSetting(const char* name, char* field, uint32_t size, const std::string& defaultValue)
{
	bool tooLong = false;
	if (REG_GetString(DBG_KEY_FILE, name, field, size, &tooLong)) {
		return;
	}
	STR_CopyN(field, size, defaultValue.c_str());
	if (!tooLong) {
		REG_SetString(DBG_KEY_FILE, name, field);
	}
}

} // namespace

uint32_t DbgReadDword(const char* subkey, const char* name, uint32_t defaultValue)
{
	uint32_t value = defaultValue;
	if (REG_GetDword(subkey, name, &value)) {
		return value;
	}
	REG_SetDword(subkey, name, defaultValue);
	return defaultValue;
}

void DbgReadConfig()
{
	g_dbg.queryInterval.store(DbgReadDword(DBG_KEY_LOG, "Query Interval", 5));
	for (int i = 0; i < DBG_FORMAT_COUNT; ++i) {
		g_dbg.format[i].store(uint8_t(DbgReadDword(DBG_KEY_FORMAT, kFormatNames[i], kFormatDefaults[i])));
	}
	for (int i = 0; i < DBG_CATEGORY_COUNT; ++i) {
		g_dbg.categories[i].threshold.store(
			uint8_t(DbgReadDword(kCategoryKeys[i], "Log Level", kDefaultThreshold)));
	}
	DbgReadFileConfig();
}

bool DbgReadModuleConfig(DbgModule* module)
{
	const std::string key = std::string(DBG_KEY_MODULE) + module->name;
	module->level.store(uint8_t(DbgReadDword(key.c_str(), "Log Level", kDefaultModuleLevel)));
	const uint8_t separated = uint8_t(DbgReadDword(key.c_str(), "Separated Log", 0));
	// The exchange stores the new switch and hands back the old one, so storing and comparing need
	// no second read.
	return module->separated.exchange(separated) != separated;
}

void DbgReadFileConfig()
{
	if (DbgThreshold(DBG_CATEGORY_FILE) == 0) {
		return;
	}
	if (!g_dbg.commonSink) {
		// Zeroed memory gives every field a defined start; later readings update this same sink.
		g_dbg.commonSink = static_cast<DbgFileSink*>(std::calloc(1, sizeof(DbgFileSink)));
		if (!g_dbg.commonSink) {
			return;
		}
	}
	DbgFileSink* sink = g_dbg.commonSink;
	uint32_t limit = DbgReadDword(DBG_KEY_FILE, "limitSize", 256);
	// Limits apply to the value in use, not to the stored one: a stored 600 is used as 512 and
	// stays 600 in the store.
	sink->limitSize = limit > 512 ? 512 : limit;
	const uint32_t buffer = DbgReadDword(DBG_KEY_FILE, "bufSize", 1);
	sink->bufSize = uint8_t(buffer > 4 ? 4 : buffer);
	const uint32_t flush = DbgReadDword(DBG_KEY_FILE, "flushTime", 5);
	sink->flushTime = uint8_t(flush > 30 ? 30 : flush);
	// A flush time of 0 selects a flush per record instead of one by time.
	sink->flushEachRecord = sink->flushTime == 0;
	sink->package = uint8_t(DbgReadDword(DBG_KEY_FILE, "package", 0));
	sink->keepDay = uint8_t(DbgReadDword(DBG_KEY_FILE, "keepDay", 90));
	char program[DBG_PREFIX_SIZE];
	STR_CopyN(program, sizeof(program), REG_GetAppName());
	ReadStringSetting("namePrefix", sink->namePrefix, sizeof(sink->namePrefix), program);
	ReadStringSetting("folder", sink->folder, sizeof(sink->folder), DefaultFolder(program));
}
