#ifndef KAD_UTILS_KADENGINESTARTER_H
#define KAD_UTILS_KADENGINESTARTER_H

// CKadEngineStarter: what the IP filter needs of the host. Once the filter
// has loaded and the host asked to be told, the filter calls
// StartEngineWhenReady, which starts the Kad node (and may query the filter
// again). Called on the owning thread.

class CKadEngineStarter {
public:
	virtual ~CKadEngineStarter() = default;

	virtual void StartEngineWhenReady() = 0;
};

#endif
