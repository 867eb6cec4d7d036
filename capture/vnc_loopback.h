// Qt's VNC platform listens on every interface and has no setting for the address; the setup sheet it shows has
// no password. The host therefore narrows the VNC server's listening socket to the loopback interface: a bind of
// the any-address to the VNC port becomes a bind of 127.0.0.1 (or ::ffff:127.0.0.1 for a dual-stack socket).
// This works when the program exports its `bind` (capture-host links with --export-dynamic-symbol=bind); the
// setup checks what it got with ListensOnlyOnLoopback before it shows anything.
#pragma once

namespace capture {

// From now on, binds of the any-address to `port` take the loopback address; 0 stops it.
void ListenOnLoopbackOnly(int port);

enum class ListenState { NotListening, LoopbackOnly, Exposed };
// What this machine listens on at the TCP port (from /proc/net/tcp and tcp6).
ListenState ListeningOn(int port);

}  // namespace capture
