#include "StartupMessage.h"

#include <QMessageBox>
#include <QString>

void showStartupProblem(const std::string& message)
{
	QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Message"), QString::fromStdString(message), QMessageBox::Ok);
	box.setTextFormat(Qt::PlainText);
	// No parent: Qt centres the box on the screen.
	box.exec();
}
