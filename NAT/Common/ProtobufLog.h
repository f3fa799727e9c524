#ifndef NAT_COMMON_PROTOBUFLOG_H
#define NAT_COMMON_PROTOBUFLOG_H

// libprotobuf's own log lines ("Can't parse message ...") go through the
// logging library, module "protobuf", instead of straight to standard error:
// a line a received frame causes is then rate-limited like every other line
// of its datagram. RouteProtobufLog installs that once, before the first
// message is decoded; later calls do nothing. Any thread.

void RouteProtobufLog();

#endif
