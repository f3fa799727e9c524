/*
 * Names an otherwise plain frame and adds no widgets itself.
 */
#include "Content.h"

Content::Content(QWidget* parent)
	: QFrame(parent)
{
	setObjectName(QStringLiteral("content"));
}
