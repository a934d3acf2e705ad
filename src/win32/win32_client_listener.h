#pragma once
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peers/client_listener.h"
#include "win32/tcp_sockets.h"

namespace veldrix {

// The many-client listener with Winsock's window messages: the listening
// socket and every client's socket report to a hidden window of the UI
// thread, which accepts, reads and writes without blocking and without a
// thread of its own. Each client has a send buffer of kSendBufferSize bytes
// for what its socket did not take yet. Create it on the UI thread.
class Win32ClientListener : public ClientListener {
 public:
  Win32ClientListener();
  ~Win32ClientListener() override;
  Win32ClientListener(const Win32ClientListener&) = delete;
  Win32ClientListener& operator=(const Win32ClientListener&) = delete;

  void SetEvents(ClientEvents* events) override { events_ = events; }
  IoResult Listen(const std::array<std::uint8_t, 4>& address, std::uint16_t port) override;
  bool IsListening() const override { return listener_ != INVALID_SOCKET; }
  WriteResult Write(ClientId id, const std::string& bytes) override;
  void CloseClient(ClientId id) override;
  void HoldReading(ClientId id, bool hold) override;
  void Close() override;
  void StartRetryTimer(std::uint32_t ms) override;
  void StopRetryTimer() override;

  // Open client sockets (for tests of what is left behind).
  std::size_t ClientCount() const { return clients_.size(); }

 private:
  struct Client {
    SOCKET socket = INVALID_SOCKET;
    std::string unsent;  // what its socket did not take yet
    UINT message = 0;    // what its socket reports with
    bool held = false;        // HoldReading: its bytes stay in the socket
    bool peerClosed = false;  // FD_CLOSE came: what is left is read, then it ends
    bool ended = false;       // told ended: nothing more is read
  };

  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  void OnListenerEvent(SOCKET s, int event, int error);
  void OnClientEvent(SOCKET s, UINT message, int event, int error);
  void OnResume(SOCKET s, UINT message);
  void Accept();
  enum class ReadResult { Bytes, Nothing, Ended, Gone };
  // One recv of the client's. Gone: the client is no more (its connection
  // reset and it was told, or an event closed it); Ended: it closed its end
  // and was told; Nothing: no byte was waiting, or it is held or ended.
  ReadResult Read(ClientId id);
  // The client closed its end (FD_CLOSE, with Winsock's `error`): what is
  // left is read, then it is told ended (gone, after an error), unless it is
  // held meanwhile.
  void ReadToTheEnd(ClientId id, int error);
  // An event that tells nothing of the client's bytes (FD_WRITE with nothing
  // to send): a look at its socket all the same, since Winsock does not always
  // tell a reset or a close that came before it was asked to.
  void Look(ClientId id);
  void Flush(ClientId id);
  // Closes the client's socket; tells the events when `tell`.
  void Drop(ClientId id, bool tell);
  ClientId IdOf(SOCKET s) const;

  HWND messageWnd_ = nullptr;
  bool winsock_ = false;
  ClientEvents* events_ = nullptr;
  SOCKET listener_ = INVALID_SOCKET;
  std::map<ClientId, Client> clients_;
  std::map<SOCKET, ClientId> ids_;
  ClientId nextId_ = 1;
  // The clients' sockets report with one of these each.
  SocketMessages messages_{WM_APP + 0x1000, 0x1000};
  std::vector<char> readBuffer_;
};

}  // namespace veldrix
