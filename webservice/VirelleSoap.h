// Interface of the makers' web service for soapcpp2, which generates the
// client proxy VirelleSoapProxy (and, for the tests, the matching service)
// from it at build time. SOAP 1.2, document/literal, all elements qualified.
//
// The namespace URI below only stands in while generating: the real one is a
// setting, so ServiceProxy installs the namespace table at run time and
// passes each call's action (namespace URI followed by operation name).

//gsoap ns1 service name: VirelleSoap
//gsoap ns1 service type: VirelleSoap
//gsoap ns1 service namespace: urn:virelle-placeholder/
//gsoap ns1 schema namespace: urn:virelle-placeholder/
//gsoap ns1 schema elementForm: qualified
//gsoap ns1 schema attributeForm: unqualified

#import "stl.h"

// Its content is of no interest: whatever the service puts inside is skipped.
class ns1__UserSetting {
public:
	struct soap* soap;
};

// A string member left null is an element left out; "0" marks it optional.

class _ns1__GetSystemNotify {
public:
	std::string* mac 0;
	std::string* version 0;
	struct soap* soap;
};
class _ns1__GetSystemNotifyResponse {
public:
	std::string* GetSystemNotifyResult 0;
	struct soap* soap;
};

class _ns1__GetSystemMessage {
public:
	std::string* mac 0;
	std::string* version 0;
	std::string* extension 0;
	struct soap* soap;
};
class _ns1__GetSystemMessageResponse {
public:
	std::string* GetSystemMessageResult 0;
	struct soap* soap;
};

class _ns1__GetUserSetting {
public:
	std::string* mac 0;
	struct soap* soap;
};
class _ns1__GetUserSettingResponse {
public:
	ns1__UserSetting* GetUserSettingResult 0;
	struct soap* soap;
};

class _ns1__GetSensitiveWords {
public:
	struct soap* soap;
};
class _ns1__GetSensitiveWordsResponse {
public:
	std::string* GetSensitiveWordsResult 0;
	struct soap* soap;
};

class _ns1__GetHotWords {
public:
	struct soap* soap;
};
class _ns1__GetHotWordsResponse {
public:
	std::string* GetHotWordsResult 0;
	struct soap* soap;
};

class _ns1__GetHotEd2ks {
public:
	struct soap* soap;
};
class _ns1__GetHotEd2ksResponse {
public:
	std::string* GetHotEd2ksResult 0;
	struct soap* soap;
};

class _ns1__SetSearchLog {
public:
	std::string* mac 0;
	std::string* keys 0;
	struct soap* soap;
};
class _ns1__SetSearchLogResponse {
public:
	struct soap* soap;
};

class _ns1__SetFeedback {
public:
	std::string* mac 0;
	std::string* version 0;
	int type 1;
	std::string* content 0;
	struct soap* soap;
};
class _ns1__SetFeedbackResponse {
public:
	struct soap* soap;
};

//gsoap ns1 service method-protocol: GetSystemNotify SOAP1.2
//gsoap ns1 service method-style: GetSystemNotify document
//gsoap ns1 service method-encoding: GetSystemNotify literal
int __ns1__GetSystemNotify(_ns1__GetSystemNotify* ns1__GetSystemNotify, _ns1__GetSystemNotifyResponse& ns1__GetSystemNotifyResponse);

//gsoap ns1 service method-protocol: GetSystemMessage SOAP1.2
//gsoap ns1 service method-style: GetSystemMessage document
//gsoap ns1 service method-encoding: GetSystemMessage literal
int __ns1__GetSystemMessage(_ns1__GetSystemMessage* ns1__GetSystemMessage, _ns1__GetSystemMessageResponse& ns1__GetSystemMessageResponse);

//gsoap ns1 service method-protocol: GetUserSetting SOAP1.2
//gsoap ns1 service method-style: GetUserSetting document
//gsoap ns1 service method-encoding: GetUserSetting literal
int __ns1__GetUserSetting(_ns1__GetUserSetting* ns1__GetUserSetting, _ns1__GetUserSettingResponse& ns1__GetUserSettingResponse);

//gsoap ns1 service method-protocol: GetSensitiveWords SOAP1.2
//gsoap ns1 service method-style: GetSensitiveWords document
//gsoap ns1 service method-encoding: GetSensitiveWords literal
int __ns1__GetSensitiveWords(_ns1__GetSensitiveWords* ns1__GetSensitiveWords, _ns1__GetSensitiveWordsResponse& ns1__GetSensitiveWordsResponse);

//gsoap ns1 service method-protocol: GetHotWords SOAP1.2
//gsoap ns1 service method-style: GetHotWords document
//gsoap ns1 service method-encoding: GetHotWords literal
int __ns1__GetHotWords(_ns1__GetHotWords* ns1__GetHotWords, _ns1__GetHotWordsResponse& ns1__GetHotWordsResponse);

//gsoap ns1 service method-protocol: GetHotEd2ks SOAP1.2
//gsoap ns1 service method-style: GetHotEd2ks document
//gsoap ns1 service method-encoding: GetHotEd2ks literal
int __ns1__GetHotEd2ks(_ns1__GetHotEd2ks* ns1__GetHotEd2ks, _ns1__GetHotEd2ksResponse& ns1__GetHotEd2ksResponse);

//gsoap ns1 service method-protocol: SetSearchLog SOAP1.2
//gsoap ns1 service method-style: SetSearchLog document
//gsoap ns1 service method-encoding: SetSearchLog literal
int __ns1__SetSearchLog(_ns1__SetSearchLog* ns1__SetSearchLog, _ns1__SetSearchLogResponse& ns1__SetSearchLogResponse);

//gsoap ns1 service method-protocol: SetFeedback SOAP1.2
//gsoap ns1 service method-style: SetFeedback document
//gsoap ns1 service method-encoding: SetFeedback literal
int __ns1__SetFeedback(_ns1__SetFeedback* ns1__SetFeedback, _ns1__SetFeedbackResponse& ns1__SetFeedbackResponse);
