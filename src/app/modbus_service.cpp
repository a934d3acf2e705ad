#include "app/modbus_service.h"

#include <exception>
#include <utility>

#include "build_info.h"
#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

namespace {

std::string Kib(std::size_t bytes) { return std::to_string(bytes / 1024) + " KiB"; }

}  // namespace

std::optional<ModbusOptions> ModbusOptionsFrom(const CommandLine& options, const ServiceSettings& settings,
                                               std::string& problem) {
  ModbusOptions modbus;
  modbus.writes = options.modbusWrite || settings.modbusWrite;
  modbus.idleSeconds = settings.modbusIdleSeconds;
  if (options.modbus) {
    modbus.endpoint = *options.modbus;
    return modbus;
  }
  if (settings.modbusPort.empty()) {
    if (!settings.modbusBind.empty()) problem = "ModbusBind not used: no ModbusPort";
    return std::nullopt;
  }
  std::u16string error;
  const auto endpoint = ParseTcpEndpoint(
      settings.modbusBind.empty() ? settings.modbusPort : settings.modbusBind + u":" + settings.modbusPort, error);
  if (!endpoint) {
    problem = "ModbusPort and ModbusBind not used: " + U16ToUtf8(error);
    return std::nullopt;
  }
  modbus.endpoint = *endpoint;
  return modbus;
}

ModbusService::ModbusService(ClientListener& listener, const DeviceStateTable& table, ModbusHandler& commands,
                             PeerTurns& turns, Clock clock)
    : listener_(listener),
      listening_(listener),
      table_(table),
      commands_(commands),
      clock_(std::move(clock)),
      turns_(turns) {
  listener_.SetEvents(this);
  turns_.Join(*this);
}

ModbusService::~ModbusService() {
  Stop();
  turns_.Leave(*this);
  listener_.SetEvents(nullptr);
}

void ModbusService::Start(const ModbusOptions& options, TrafficLog* log) {
  if (running_) Stop();
  options_ = options;
  log_ = log;
  ModbusServerConfig config;
  config.writesEnabled = options.writes;
  config.revision = kReleaseVersion;
  server_ = std::make_shared<ModbusServer>(table_, config);
  running_ = true;
  if (listening_.Start(options_.endpoint)) {
    LogListening();
  } else {
    Log("modbus cannot listen on " + Where() + " (" + listening_.LastFailure() + "), " + KeptListening::RetryText());
  }
}

void ModbusService::Stop() {
  if (!running_) return;
  running_ = false;
  // A write left part-way (a multiple-coil write between two of its
  // inversions) is answered as failed: the coils after it were not written.
  for (auto& [id, client] : clients_) {
    if (!client.begun || client.waiting.empty()) continue;
    const ModbusAdu& request = client.waiting.front();
    const std::string response = ModbusServer::Abandoned(request);
    if (listener_.Write(id, response) == WriteResult::Queued && log_) {
      log_->RepliedText("modbus " + client.name + " #" + std::to_string(request.transactionId) + ": " +
                        DescribeModbusResponse(request, response) + " (stopped)");
    }
  }
  listening_.Stop();
  clients_.clear();
}

void ModbusService::LogListening() {
  Log("modbus listening on " + Where() + (options_.writes ? ", writes on" : ", writes off"));
}

void ModbusService::OnRetryTimer() {
  if (listening_.OnRetryTimer()) LogListening();
}

void ModbusService::OnListenerFailed() {
  clients_.clear();
  listening_.OnFailed();
  if (!running_) return;
  Log("modbus listener on " + Where() + " failed, " + KeptListening::RetryText());
}

void ModbusService::OnClientCame(ClientId id, const std::string& name) {
  if (!running_) {
    listener_.CloseClient(id);
    return;
  }
  if (clients_.size() >= kMaxClients) {
    const ClientId idle = IdlePlace();
    if (idle == 0) {
      listener_.CloseClient(id);
      Log("modbus client " + name + " refused: " + std::to_string(kMaxClients) + " clients already");
      return;
    }
    Drop(idle, "idle for more than " + std::to_string(options_.idleSeconds) + " s, its place given to " + name);
  }
  Client& client = clients_[id];
  client.name = name;
  client.heardAtMs = Now();
  client.framer = std::make_unique<ModbusFramer>([this, id](const ModbusAdu& adu) {
    Client& c = clients_.at(id);
    if (c.waitingBytes + ModbusAdu::kHeaderSize + adu.pdu.size() > kMaxWaitingBytes) {
      // Closed once the framer returns: it may not be destroyed from inside its sink.
      c.overflow = true;
      c.framer->Stop();
      return;
    }
    c.waitingBytes += ModbusAdu::kHeaderSize + adu.pdu.size();
    c.waiting.push_back(adu);
  });
  Log("modbus client " + name);
}

ClientId ModbusService::IdlePlace() const {
  const std::uint64_t now = Now();
  const std::uint64_t idleMs = std::uint64_t{options_.idleSeconds} * 1000;
  ClientId longest = 0;
  std::uint64_t heardAt = 0;
  for (const auto& [id, client] : clients_) {
    // One that waits for its answers is not idle, however long ago it asked.
    if (!client.waiting.empty() || now - client.heardAtMs <= idleMs) continue;
    if (longest == 0 || client.heardAtMs < heardAt) {
      longest = id;
      heardAt = client.heardAtMs;
    }
  }
  return longest;
}

void ModbusService::OnClientEnded(ClientId id) {
  const auto at = clients_.find(id);
  if (at == clients_.end()) return;
  at->second.ended = true;
  // What it asked before it closed is still answered (it may have closed
  // only its sending half); its place is freed once nothing of it waits.
  FreeIfEnded(id);
}

bool ModbusService::FreeIfEnded(ClientId id) {
  const auto at = clients_.find(id);
  if (at == clients_.end() || !at->second.ended || !at->second.waiting.empty()) return false;
  // The one being answered now is freed once its answer is written.
  if (answering_ && id == lastServed_) return false;
  Log("modbus client " + at->second.name + " gone");
  clients_.erase(at);
  listener_.CloseClient(id);
  return true;
}

void ModbusService::OnClientGone(ClientId id) {
  const auto at = clients_.find(id);
  if (at == clients_.end()) return;
  Log("modbus client " + at->second.name + " gone");
  clients_.erase(at);
}

void ModbusService::OnClientBytes(ClientId id, const char* data, std::size_t size) {
  const auto at = clients_.find(id);
  if (at == clients_.end()) return;
  Client& client = at->second;
  client.heardAtMs = Now();
  const std::size_t before = client.waiting.size();
  client.framer->Feed(data, size);
  if (client.framer->Failed()) {
    Drop(id, client.framer->FailureText());
  } else if (client.overflow) {
    Drop(id, "more than " + Kib(kMaxWaitingBytes) + " of requests waiting");
  }
  const auto still = clients_.find(id);
  if (still != clients_.end() && still->second.waiting.size() > before) turns_.Waiting();
}

void ModbusService::Drop(ClientId id, const std::string& why) {
  const auto at = clients_.find(id);
  if (at == clients_.end()) return;
  Log("modbus client " + at->second.name + " closed: " + why);
  clients_.erase(at);
  listener_.CloseClient(id);
}

bool ModbusService::HasWaiting() const {
  for (const auto& entry : clients_) {
    if (!entry.second.waiting.empty()) return true;
  }
  return false;
}

TurnResult ModbusService::TakeTurn() {
  if (answering_ || !running_ || !HasWaiting()) return TurnResult::Idle;
  // The first client after the one served last that has a request waiting,
  // from the start again when there is none after it.
  auto next = clients_.upper_bound(lastServed_);
  while (next != clients_.end() && next->second.waiting.empty()) ++next;
  if (next == clients_.end()) {
    next = clients_.begin();
    while (next != clients_.end() && next->second.waiting.empty()) ++next;
  }
  if (next == clients_.end()) return TurnResult::Idle;
  const ClientId id = next->first;
  lastServed_ = id;
  Step(id);
  // A client that closed its end leaves once it has had its last answer.
  FreeIfEnded(id);
  return TurnResult::Answered;
}

void ModbusService::Step(ClientId id) {
  Client& client = clients_.at(id);
  // A copy: the queue may change while the action runs (bytes that come, a client that goes).
  const ModbusAdu request = client.waiting.front();
  // Only made for the log: a client that polls back to back should not pay for it.
  const std::string who = log_ ? "modbus " + client.name + " #" + std::to_string(request.transactionId) : std::string();
  if (log_ && !client.begun) {
    log_->ReceivedText(who + " unit " + std::to_string(request.unitId) + ": " + DescribeModbusRequest(request));
  }
  client.begun = true;
  ModbusProgress progress = client.progress;
  const std::shared_ptr<ModbusServer> server = server_;
  std::optional<std::string> response;
  answering_ = true;
  std::string error;
  try {
    response = server->Step(request, progress, commands_);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  answering_ = false;
  if (!error.empty()) {
    // Never a box for a peer's request: the client is told, the log says why.
    Log(who + ": " + error);
    response = ModbusServer::Abandoned(request);
  }
  // The action may have let STOP in (a box pumps messages), or the client may have gone meanwhile.
  const auto at = clients_.find(id);
  if (!running_ || at == clients_.end()) return;
  Client& still = at->second;
  if (!response) {
    // Another step at its next turn; the other peers go first.
    still.progress = progress;
    return;
  }
  still.waiting.pop_front();
  still.waitingBytes -= ModbusAdu::kHeaderSize + request.pdu.size();
  still.begun = false;
  still.progress = ModbusProgress{};
  switch (listener_.Write(id, *response)) {
    case WriteResult::Queued:
      if (log_) log_->RepliedText(who + ": " + DescribeModbusResponse(request, *response));
      return;
    case WriteResult::NoRoom:
      Drop(id, Kib(ClientListener::kSendBufferSize) + " of responses not read");
      return;
    case WriteResult::Closed:
      clients_.erase(id);
      return;
  }
}

UserText ModbusService::Status() const {
  if (!running_) return UserText();
  const std::u16string where = Utf8ToU16(Where());
  if (!listening_.Listening()) return UserText(TextId::ModbusFailedRetrying, {where});
  if (clients_.empty()) return UserText(TextId::ModbusNoClient, {where});
  if (clients_.size() == 1) {
    return UserText(TextId::ModbusOneClient, {where, UserText::FromUtf8(clients_.begin()->second.name)});
  }
  return UserText(TextId::ModbusClients, {where, IntToText(static_cast<std::int64_t>(clients_.size()))});
}

void ModbusService::Log(const std::string& event) {
  if (log_) log_->Event(event);
}

std::string ModbusService::Where() const { return U16ToUtf8(EndpointText(options_.endpoint)); }

}  // namespace veldrix
