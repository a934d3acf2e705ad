#pragma once
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "serial/byte_port.h"
#include "win32/tcp_sockets.h"

namespace veldrix {

// The TCP listener with Winsock's window messages: the listening socket and
// the one client's socket report to a hidden window of the UI thread, which
// reads and writes without blocking and without a thread of its own. Create
// it on the UI thread.
class Win32TcpListener : public TcpListener {
 public:
  Win32TcpListener();
  ~Win32TcpListener() override;
  Win32TcpListener(const Win32TcpListener&) = delete;
  Win32TcpListener& operator=(const Win32TcpListener&) = delete;

  bool Open(std::uint16_t n, const LineSettings& settings) override;
  bool IsOpen() const override { return listener_ != INVALID_SOCKET; }
  WriteResult Write(const std::string& bytes) override;
  void Close() override;
  void SetReceiver(PortReceiver* receiver) override { receiver_ = receiver; }
  void SetBindAddress(const std::array<std::uint8_t, 4>& address) override { address_ = address; }
  std::string ClientName() const override { return clientName_; }
  void DropClient() override;
  void ResumeReading() override;

 private:
  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnListenerEvent(SOCKET s, int event, int error);
  void OnResume(SOCKET s, UINT message);
  void OnClientEvent(SOCKET s, UINT message, int event, int error);
  void Accept();
  void Read();
  void Flush();
  void DropClient(bool tell);

  HWND messageWnd_ = nullptr;
  bool winsock_ = false;
  PortReceiver* receiver_ = nullptr;
  std::array<std::uint8_t, 4> address_{127, 0, 0, 1};
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  std::string clientName_;
  std::string unsent_;  // what the client's socket did not take yet
  // The client's socket reports with one of these each, told apart from a
  // message its handle's earlier owner posted.
  SocketMessages messages_{WM_APP + 0x2000, 0x1000};
  UINT clientMessage_ = 0;
  bool readPaused_ = false;  // the receiver took no more: bytes wait in the socket
  bool peerClosed_ = false;  // the client closed its end: let go once its lines are answered
  std::vector<char> readBuffer_;  // of every read, made once
};

}  // namespace veldrix
