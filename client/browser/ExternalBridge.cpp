/*
 * Runs the stored handler synchronously, inside the channel's call.
 */
#include "ExternalBridge.h"

#include <utility>

ExternalBridge::ExternalBridge(Handler handler, QObject* parent)
	: QObject(parent)
	, handler(std::move(handler))
{
}

void ExternalBridge::call(const QString& address)
{
	// Calling an empty std::function would throw std::bad_function_call.
	if (!address.isEmpty() && handler) {
		handler(address);
	}
}
