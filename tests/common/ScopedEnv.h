#ifndef TESTS_COMMON_SCOPEDENV_H
#define TESTS_COMMON_SCOPEDENV_H

// Sets an environment variable (or, given no value, unsets it) for the
// object's life and restores what was there before.

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
public:
	ScopedEnv(const char* name, std::optional<std::string> value)
		: m_name(name)
	{
		if (const char* old = std::getenv(name)) {
			m_old = old;
		}
		Set(value);
	}
	~ScopedEnv() { Set(m_old); }
	ScopedEnv(const ScopedEnv&) = delete;
	ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
	void Set(const std::optional<std::string>& value)
	{
		if (value) {
			setenv(m_name.c_str(), value->c_str(), 1);
		} else {
			unsetenv(m_name.c_str());
		}
	}

	std::string m_name;
	std::optional<std::string> m_old;
};

} // namespace testsupport

#endif
