#include "Settings.h"

QString SkinName = QStringLiteral(":/Skin/0");
int PlayChannel = 0;
bool AutoStart = false;
bool SaveHistory = true;
bool FirstRun = true;
int DoubleClick = 0;
QStringList Key;
QStringList History;
QStringList Favorite;

QString settingsFilePath()
{
	return QString();
}

void loadSettingsFile(const QString&) {}

bool saveSettingsFile(const QString&)
{
	return false;
}
