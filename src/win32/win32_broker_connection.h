#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "peers/broker_connection.h"
#include "win32/tcp_sockets.h"

namespace veldrix {

// The connection to the MQTT broker with Winsock's window messages: a
// non-blocking connect and non-blocking reads and writes reported to a hidden
// window of the UI thread, so that nothing of VELDRIX waits for the broker.
// What the socket does not take waits in a buffer of at most kSendBufferSize
// bytes. Create it on the UI thread.
class Win32BrokerConnection : public BrokerConnection {
 public:
  Win32BrokerConnection();
  ~Win32BrokerConnection() override;
  Win32BrokerConnection(const Win32BrokerConnection&) = delete;
  Win32BrokerConnection& operator=(const Win32BrokerConnection&) = delete;

  void SetEvents(BrokerEvents* events) override { events_ = events; }
  IoResult Connect(const std::string& host, std::uint16_t port) override;
  WriteResult Write(const std::string& bytes) override;
  void Close(bool drop) override;
  void StartTimer(std::uint32_t ms) override;
  void StopTimer() override;

 private:
  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  // The socket, and its connect begun, to an address.
  IoResult ConnectTo(const in_addr& address);
  // The answer for the name being looked up (WSAAsyncGetHostByName).
  void OnNameLookedUp(int error);
  // A look-up under way is given up.
  void CancelLookup();
  void OnSocketEvent(int event, int error);
  void Flush();
  // The socket closed; the events told `why` unless it was Close.
  void Lose(const std::string& why);

  HWND messageWnd_ = nullptr;
  bool winsock_ = false;
  BrokerEvents* events_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  UINT message_ = 0;  // what the socket in hand reports with
  bool connected_ = false;
  std::string unsent_;
  // A host name being looked up: its request, where the answer goes, and
  // the port and name to go on with.
  HANDLE lookup_ = nullptr;
  std::vector<char> hostEntry_;
  std::uint16_t port_ = 0;
  std::string host_;
  // A socket's messages may still be queued after its close: each socket
  // reports with a message of its own.
  SocketMessages messages_{WM_APP + 0x100, 0x100};
};

}  // namespace veldrix
