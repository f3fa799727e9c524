#ifndef NAT_SRC_NATSDK_H
#define NAT_SRC_NATSDK_H

// The NAT traversal client's interface: plain functions, called on one
// thread (the program's GUI thread).
//
//   NS_Init      starts the runtime parts it needs, the NAT state machine and
//                the UDP socket (0.0.0.0, port 50000 or the first free of
//                50003, 50006 ... 50057); on failure it undoes all of it.
//   NS_LoginEx   posts a login to the first server and, given a second one,
//                starts the thread that detects the NAT type against both.
//   NS_LogoutEx  posts a logout from the server of the last login.
//   NS_Uninit    stops the detection thread (its waits end at once), gives a
//                posted logout about a second to leave, then stops the
//                socket, the state machine and the runtime parts.
//
// Results arrive later through the callback given to the first NS_Init, on
// the client's own threads, one call at a time; the record is valid only
// during the call. A NS_Init after NS_Uninit starts everything again.

#include "HostAddr.h"

#include <cstdint>

// (event, record of the event, user data of NS_Init).
typedef void (*NsCallback)(uint32_t event, const void* record, void* user);

enum NsEvent : uint32_t {
	NS_EVENT_LOGIN = 1,       // NsLoginResult
	NS_EVENT_LOGOUT = 2,      // NsLogoutResult
	NS_EVENT_ONLINE_LIST = 3, // NsOnlineList
	NS_EVENT_CONNECT = 4,     // NsConnectResult
};

enum NsResult : uint8_t {
	NS_RESULT_OK = 1,
	NS_RESULT_LOGIN_FAILED = 2,
	NS_RESULT_LOGOUT_FAILED = 3,
	NS_RESULT_CONNECT_FAILED = 4,
	NS_RESULT_QUERY_FAILED = 5,
};

constexpr uint32_t NS_MAC_TEXT_SIZE = 15; // 12 hex digits, zero-filled

struct NsLoginResult {
	uint8_t result;
	char mac[NS_MAC_TEXT_SIZE]; // the local MAC taken by NS_Init
	HostAddr outer_addr;        // the public address the server saw; zero when none
};

// Only `result` is set.
struct NsLogoutResult {
	uint8_t result;
	char mac[NS_MAC_TEXT_SIZE];
	HostAddr outer_addr;
};

constexpr uint32_t NS_ONLINE_LIST_ENTRIES = 32;

struct NsOnlineEntry {
	char mac[16]; // as the server sent it, cut to 15 characters
	char ip[16];  // empty when the server's text is longer than 15 characters
	uint32_t port;
	uint8_t net_type; // 0 when the server gave none
};

// `count` is the number of entries in the server's answer (255 when it had
// more); only the first min(count, NS_ONLINE_LIST_ENTRIES) entries are
// filled, the rest are zero.
struct NsOnlineList {
	uint8_t result;
	uint8_t count;
	NsOnlineEntry entries[NS_ONLINE_LIST_ENTRIES];
};

struct NsConnectResult {
	uint8_t result;
};

bool NS_Init(NsCallback callback, void* user);
void NS_Uninit();

// The outcome arrives as event 1 or 2; true when the request was posted.
bool NS_Login(const HostAddr* server);
bool NS_Logout();
bool NS_LoginEx(const HostAddr* server, const HostAddr* server2);
bool NS_LogoutEx();

// Blocking: up to five waits of 3 seconds. On success the detected GNetType
// value replaces *net_type.
bool NS_Detect(const HostAddr* nat_server_addr, const HostAddr* nat_server_addr2, uint8_t* net_type);

#endif
