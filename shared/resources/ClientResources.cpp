#include "shared/resources/ClientResources.h"

#include <QIcon>
#include <QString>

// Q_INIT_RESOURCE declares the bundle's registration function, which lives in
// the global namespace: it must be used outside any namespace.
static bool registerBundle()
{
	Q_INIT_RESOURCE(quillmoor_bundle);
	return true;
}

void initClientResources()
{
	static const bool registered = registerBundle();
	(void)registered;
}

QIcon applicationIcon()
{
	QIcon icon;
	for (int size : {16, 24, 32, 48, 64, 128, 256}) {
		icon.addFile(QString(":/Icon/quillmoor_%1.png").arg(size), QSize(size, size));
	}
	return icon;
}
