#ifndef KADLIBRARY_KADMAIN_H
#define KADLIBRARY_KADMAIN_H

// KadMain: the Kad engine's host (being written).

class KadMain {
public:
	KadMain() = default;
};

#endif
