/*
 * Sets up one shared web profile on first use and copies its cookie store's notifications into a
 * CookieMirror, so look-ups need not wait for the engine. The constructor chooses between disk and
 * memory storage, connects the store's signals and then asks for the saved cookies. The service
 * settings are kept apart from the profile object and can be read or replaced before it exists.
 */
#include "BrowserProfile.h"

#include "CookieMirror.h"
#include "platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <optional>

#include <sys/stat.h>

namespace {

std::optional<platform::ServiceSettings>& storedSettings()
{
	static std::optional<platform::ServiceSettings> settings;
	return settings;
}

BrowserProfile* theProfile = nullptr;

// The profile holds login cookies: its folder is the user's alone.
bool makePrivateFolder(const QString& folder)
{
	const QByteArray path = QFile::encodeName(folder);
	// chmod sets the mode whatever the umask or an earlier folder left; if either step fails, the
	// constructor falls back to a profile in memory.
	return platform::MakeFolders(path.toStdString()) && chmod(path.constData(), 0700) == 0;
}

} // namespace

BrowserProfile& BrowserProfile::instance()
{
	if (!theProfile) {
		// The application object must exist by now, because the constructor takes it as the parent
		// that will delete the profile.
		theProfile = new BrowserProfile;
	}
	return *theProfile;
}

BrowserProfile* BrowserProfile::existing()
{
	return theProfile;
}

QString BrowserProfile::storageFolder()
{
	const std::string dataHome = platform::DataHome();
	if (dataHome.empty()) {
		return QString();
	}
	return QFile::decodeName(QByteArray::fromStdString(dataHome)) + QStringLiteral("/Quillmoor/browser");
}

const platform::ServiceSettings& BrowserProfile::serviceSettings()
{
	std::optional<platform::ServiceSettings>& settings = storedSettings();
	// Loading happens once. A later setServiceSettings assigns into the same object, so references
	// returned earlier then show the new values.
	if (!settings) {
		settings = platform::ServiceSettings::LoadBesideExecutable();
	}
	return *settings;
}

void BrowserProfile::setServiceSettings(const platform::ServiceSettings& settings)
{
	storedSettings() = settings;
}

BrowserProfile::BrowserProfile()
	: QObject(QCoreApplication::instance())
	, mirror(std::make_unique<CookieMirror>())
{
	const QString folder = storageFolder();
	if (!folder.isEmpty() && makePrivateFolder(folder)) {
		// A profile built with a storage name can write to disk; the constructor without a name,
		// used below, keeps its data in memory.
		webProfile = new QWebEngineProfile(QStringLiteral("Quillmoor"), this);
		webProfile->setPersistentStoragePath(folder);
		webProfile->setCachePath(folder + QStringLiteral("/cache"));
		webProfile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
	} else {
		// No private place on disk: the logins last for this run only.
		webProfile = new QWebEngineProfile(this);
	}
	QWebEngineCookieStore* store = webProfile->cookieStore();
	connect(store, &QWebEngineCookieStore::cookieAdded, this, &BrowserProfile::cookieAdded);
	connect(store, &QWebEngineCookieStore::cookieRemoved, this, &BrowserProfile::cookieRemoved);
	// Loaded cookies are reported through cookieAdded, so the connections must come first or the
	// mirror would miss them.
	store->loadAllCookies();
}

BrowserProfile::~BrowserProfile()
{
	theProfile = nullptr;
}

void BrowserProfile::cookieAdded(const QNetworkCookie& cookie)
{
	// The mirror is updated before the signal, so a slot called directly by cookieArrived already
	// finds the cookie in it.
	mirror->insert(cookie);
	emit cookieArrived(cookie);
}

void BrowserProfile::cookieRemoved(const QNetworkCookie& cookie)
{
	mirror->remove(cookie);
}
