#include "app/mqtt_service.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "device/device_address.h"
#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

namespace {

// A topic level VELDRIX may put a name into: no separator, no wildcard.
bool IsTopicLevel(const std::string& text) {
  if (text.empty() || text.size() > 256) return false;
  for (char c : text) {
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return MqttTopicProblem(text, false).empty();
}

// A prefix may have levels of its own ("plant/line1"), none of them empty.
bool IsTopicPrefix(const std::string& text) {
  if (text.empty() || text.front() == '/' || text.back() == '/' || text.find("//") != std::string::npos) return false;
  for (char c : text) {
    if (c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return MqttTopicProblem(text, false).empty();
}

std::string JsonText(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Hex4(std::uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(word));
  return text;
}

const char* KindText(HistoryKind kind) {
  switch (kind) {
    case HistoryKind::RelayChange: return "relay";
    case HistoryKind::HeadEntry: return "head";
    case HistoryKind::MonitorLost: return "monitor_lost";
    case HistoryKind::MonitorFound: return "monitor_found";
    case HistoryKind::RowsCovered: return "rows_covered";
    case HistoryKind::RowsInView: return "rows_in_view";
  }
  return "unknown";
}

// A payload as the log and a result show it: printable ASCII, at most 64 bytes.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (char c : bytes.substr(0, 64)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return bytes.size() > 64 ? out + "..." : out;
}

// A host name as DNS and the hosts file know them: labels of letters, digits
// and hyphens (none first or last), 63 characters at most each, 253 in all,
// not all digits at the end (that is a malformed address, not a name).
bool IsHostName(const std::u16string& host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  bool lastLabelDigitsOnly = true;
  char16_t previous = u'.';
  for (char16_t c : host) {
    if (c == u'.') {
      if (label == 0 || previous == u'-') return false;
      label = 0;
      lastLabelDigitsOnly = true;
    } else {
      const bool digit = c >= u'0' && c <= u'9';
      const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
      if (!digit && !letter && c != u'-') return false;
      if (c == u'-' && label == 0) return false;
      if (++label > 63) return false;
      lastLabelDigitsOnly = lastLabelDigitsOnly && digit;
    }
    previous = c;
  }
  return label > 0 && previous != u'-' && !lastLabelDigitsOnly;
}

std::string SecondsText(std::int64_t ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

std::optional<std::pair<std::string, std::uint16_t>> ParseBrokerText(const std::u16string& text,
                                                                     std::u16string& error) {
  std::u16string host = text;
  std::uint16_t port = MqttOptions::kDefaultPort;
  const std::size_t colon = text.rfind(u':');
  if (colon != std::u16string::npos) {
    host = text.substr(0, colon);
    const std::u16string digits = text.substr(colon + 1);
    bool digitsOnly = !digits.empty() && digits.size() <= 5;
    for (char16_t c : digits) digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    const std::int32_t n = digitsOnly ? IntFromText(digits, 0) : 0;
    if (n < 1 || n > 65535) {
      error = u"Not a broker port: " + text;
      return std::nullopt;
    }
    port = static_cast<std::uint16_t>(n);
  }
  std::u16string endpointError;
  const bool address = ParseTcpEndpoint(host + u":1", endpointError).has_value();
  if (!address && !IsHostName(host)) {
    error = u"Not a broker (an IPv4 address or a host name, then :PORT): " + text;
    return std::nullopt;
  }
  return std::make_pair(U16ToUtf8(host), port);
}

std::optional<MqttOptions> MqttOptionsFrom(const CommandLine& options, const MqttSettings& settings,
                                           const std::string& computerName, const SecretUnprotector& unprotect,
                                           std::vector<std::u16string>& problems) {
  const bool fromLine = options.mqtt.has_value();
  const std::u16string broker = fromLine ? *options.mqtt : settings.broker;
  if (broker.empty()) return std::nullopt;
  std::u16string error;
  const auto where = ParseBrokerText(broker, error);
  if (!where) {
    problems.push_back(fromLine ? error : u"[Mqtt] Broker=" + broker + u" is no broker (no MQTT)");
    return std::nullopt;
  }
  MqttOptions out;
  out.host = where->first;
  out.port = where->second;
  const std::string name = U16ToUtf8(options.mqttName ? *options.mqttName : settings.name);
  out.name = IsTopicLevel(computerName) ? computerName : std::string("veldrix");
  if (!name.empty() && IsTopicLevel(name)) {
    out.name = name;
  } else if (!name.empty()) {
    problems.push_back(u"MQTT name " + Utf8ToU16(name) + u" cannot be a topic level (" + Utf8ToU16(out.name) +
                       u" used)");
  }
  const std::string prefix = U16ToUtf8(settings.topicPrefix);
  if (!prefix.empty() && IsTopicPrefix(prefix)) {
    out.prefix = prefix;
  } else if (!prefix.empty()) {
    problems.push_back(u"[Mqtt] TopicPrefix=" + settings.topicPrefix + u" cannot begin a topic (veldrix used)");
  }
  out.writes = options.mqttWrite || settings.write;
  out.discovery = settings.discovery;
  if (!settings.user.empty()) out.user = U16ToUtf8(settings.user);
  if (!settings.protectedPassword.empty()) {
    std::optional<std::string> password = unprotect ? unprotect(settings.protectedPassword) : std::nullopt;
    if (!password) {
      problems.push_back(u"[Mqtt] Password cannot be read (stored by another Windows user? store it again)");
    } else if (!out.user) {
      problems.push_back(u"[Mqtt] Password without a User is not used");
    } else {
      out.password = std::move(password);
    }
  }
  return out;
}

std::string IsoUtcText(std::int64_t utcMs) {
  std::int64_t seconds = utcMs / 1000;
  std::int64_t ms = utcMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  // Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                static_cast<long long>(ms));
  return text;
}

MqttService::MqttService(BrokerConnection& connection, const DeviceStateTable& table, ModbusHandler& commands,
                         PeerTurns& turns, const ChangeHistory* history, Clock clock, UtcClock utc)
    : connection_(connection),
      table_(table),
      commands_(commands),
      turns_(turns),
      history_(history),
      clock_(std::move(clock)),
      utc_(std::move(utc)) {
  connection_.SetEvents(this);
}

MqttService::~MqttService() {
  if (running_) turns_.Leave(*this);
  connection_.StopTimer();
  connection_.SetEvents(nullptr);
}

void MqttService::Start(const MqttOptions& options, TrafficLog* log) {
  if (running_) return;
  options_ = options;
  log_ = log;
  MqttSessionConfig config;
  config.connect.clientId = "veldrix-" + options_.prefix + "-" + options_.name;
  // Kept by the broker across a reconnect: the set topics stay subscribed.
  config.connect.cleanSession = false;
  config.connect.keepAliveS = kKeepAliveS;
  config.connect.will = MqttWill{options_.Base() + "status", "offline", 1, true};
  config.connect.userName = options_.user;
  config.connect.password = options_.password;
  if (options_.writes) config.subscriptions = {options_.Base() + "relay/+/set", options_.Base() + "head/set"};
  session_ = std::make_unique<MqttSession>(config, [this](const MqttMessage& m) { OnMessage(m); });
  running_ = true;
  turns_.Join(*this);
  // What the history held before the broker was asked for is not news.
  eventsAfter_ = history_ ? history_->LastSequence() : 0;
  Log("mqtt broker " + options_.Where() + ", topics " + options_.Base() + "#" +
      (options_.writes ? ", writes on" : ", writes off") + (options_.user ? ", user " + *options_.user : ""));
  connection_.StartTimer(kTickMs);
  Dial();
}

void MqttService::Dial() {
  dialing_ = true;
  connected_ = false;
  // The session's clock runs from here: a connection that is never made
  // counts as lost after its CONNACK wait, as does one with a silent broker.
  connectBytes_ = session_->Connect(NowMs());
  const IoResult begun = connection_.Connect(options_.host, options_.port);
  if (!begun) Lost("cannot connect (" + begun.Text() + ")");
}

void MqttService::Write(const std::string& bytes) {
  if (bytes.empty() || !connected_) return;
  if (connection_.Write(bytes) != WriteResult::Queued) {
    connection_.Close(true);
    Lost("the broker does not read what VELDRIX sends");
  }
}

void MqttService::OnBrokerConnected() {
  if (!running_ || !dialing_) return;
  dialing_ = false;
  connected_ = true;
  Write(std::exchange(connectBytes_, std::string()));
}

void MqttService::OnBrokerBytes(const char* data, std::size_t size) {
  if (!running_ || !connected_) return;
  const MqttSession::State before = session_->GetState();
  Write(session_->OnBytes(data, size, NowMs()));
  AfterSession(before);
}

void MqttService::AfterSession(MqttSession::State before) {
  const MqttSession::State now = session_->GetState();
  if (now == before) return;
  if (now == MqttSession::State::Online) {
    Log("mqtt connected to " + options_.Where());
    loggedLoss_.clear();
    // Told again at each connect: a broker restarted without persistence
    // has forgotten the retained ones.
    PublishAll();
  } else if (now == MqttSession::State::Offline) {
    connection_.Close(true);
    connected_ = false;
    dialing_ = false;
    const std::optional<std::uint8_t> refusal = session_->Refusal();
    const std::string why = refusal ? "refused: " + MqttConnackText(*refusal) : session_->Problem();
    const std::int64_t wait = session_->ReconnectAtMs() ? *session_->ReconnectAtMs() - NowMs() : 0;
    LogLoss(why, wait);
  }
  if (statusSink_) statusSink_();
}

void MqttService::OnBrokerClosed(const std::string& why) {
  if (!running_) return;
  Lost(why);
}

void MqttService::Lost(const std::string& why) {
  const MqttSession::State before = session_->GetState();
  connected_ = false;
  dialing_ = false;
  session_->ConnectionLost(NowMs(), why);
  if (before != MqttSession::State::Offline) {
    const std::int64_t wait = session_->ReconnectAtMs() ? *session_->ReconnectAtMs() - NowMs() : 0;
    LogLoss(why, wait);
    if (statusSink_) statusSink_();
  }
}

void MqttService::OnBrokerTimer() {
  if (!running_) return;
  const std::int64_t now = NowMs();
  const MqttSession::State before = session_->GetState();
  if (before == MqttSession::State::Offline) {
    if (session_->ReconnectAtMs() && now >= *session_->ReconnectAtMs()) Dial();
    return;
  }
  const std::string bytes = session_->Tick(now);
  if (connected_) Write(bytes);
  if (dialing_ && session_->GetState() == MqttSession::State::Offline) {
    // Never connected within the CONNACK wait.
    connection_.Close(true);
    dialing_ = false;
  }
  AfterSession(before);
}

void MqttService::End() {
  if (!running_) return;
  if (Online()) {
    Publish("status", "offline", true);
    Write(session_->Disconnect());
    Log("mqtt disconnected from " + options_.Where());
  }
  connection_.Close(false);
  connection_.StopTimer();
  turns_.Leave(*this);
  running_ = false;
  connected_ = false;
  dialing_ = false;
  sets_.clear();
}

UserText MqttService::Status() const {
  if (!running_) return UserText();
  const std::u16string where = Utf8ToU16(options_.Where());
  switch (session_->GetState()) {
    case MqttSession::State::Online: return UserText(TextId::MqttConnected, {where});
    case MqttSession::State::Connecting: return UserText(TextId::MqttConnecting, {where});
    case MqttSession::State::Offline: break;
  }
  return UserText(TextId::MqttRetrying, {where});
}

void MqttService::Publish(const std::string& level, const std::string& payload, bool retain) {
  Write(session_->Publish(options_.Base() + level, payload, 1, retain));
}

void MqttService::Update(bool serviceRunning) {
  serviceRunning_ = serviceRunning;
  if (!running_) return;
  // The retained states only online: the connect tells all of them as they
  // are then (and clears the relays that left meanwhile). The events are
  // held while the broker is away.
  if (Online()) {
    PublishState(false);
    PublishRelays(false);
  }
  PublishEvents();
}

void MqttService::PublishAll() {
  Publish("status", "online", true);
  PublishState(true);
  PublishRelays(true);
  PublishEvents();
}

void MqttService::PublishState(bool force) {
  const SampleHealth health = commands_.Health();
  const std::string head = U16ToUtf8(commands_.HeadDevice());
  const std::string words = Hex4(table_.PackWord(0)) + Hex4(table_.PackWord(1));
  const std::string healthWord = HealthWord(health.reason);
  const std::string key = head + " " + words + " " + healthWord;
  if (!force && key == stateKey_) return;
  stateKey_ = key;
  std::string bits;
  for (std::size_t k = 0; k < kDeviceRows; ++k) bits += std::string(k ? "," : "") + (table_.curBits[k] ? "1" : "0");
  const std::string json = "{\"head\":" + JsonText(head) + ",\"words\":[\"" + words.substr(0, 4) + "\",\"" +
                           words.substr(4) + "\"],\"bits\":[" + bits + "],\"health\":" + JsonText(healthWord) +
                           ",\"age_ms\":" + (health.live ? std::to_string(health.ageMs) : std::string("null")) +
                           ",\"time\":" + JsonText(IsoUtcText(utc_ ? utc_() : 0)) + "}";
  Publish("state", json, true);
}

void MqttService::PublishRelays(bool force) {
  const std::u16string head = commands_.HeadDevice();
  std::map<std::u16string, bool> now;
  for (int k = 0; k < static_cast<int>(kDeviceRows); ++k) {
    now[DeviceAtIndex(head, k)] = table_.curBits[static_cast<std::size_t>(k)] != 0;
  }
  // The devices that left the window first: a retained message of theirs
  // would go on telling a state nobody reads any more.
  for (const auto& [device, on] : relays_) {
    if (now.count(device) == 0) {
      Publish("relay/" + U16ToUtf8(device), "", true);
      if (options_.discovery) PublishDiscovery(device, false);
    }
  }
  for (int k = 0; k < static_cast<int>(kDeviceRows); ++k) {
    const std::u16string device = DeviceAtIndex(head, k);
    const bool on = now[device];
    const auto was = relays_.find(device);
    if (!force && was != relays_.end() && was->second == on) continue;
    if (options_.discovery && (force || was == relays_.end())) PublishDiscovery(device, true);
    Publish("relay/" + U16ToUtf8(device), on ? "ON" : "OFF", true);
  }
  relays_ = std::move(now);
}

void MqttService::PublishEvents() {
  if (!history_) return;
  const std::vector<HistoryEntry> entries = history_->EntriesAfter(eventsAfter_);
  if (!entries.empty() && entries.front().sequence != eventsAfter_ + 1) {
    Log("mqtt: " + std::to_string(entries.front().sequence - eventsAfter_ - 1) +
        " changes dropped from the history before they were published");
  }
  const std::size_t droppedBefore = session_->DroppedEvents();
  for (const HistoryEntry& entry : entries) {
    std::string json = "{\"seq\":" + std::to_string(entry.sequence) + ",\"time\":" +
                       JsonText(IsoUtcText(entry.utcMs)) + ",\"kind\":" + JsonText(KindText(entry.kind));
    if (!entry.device.empty()) json += ",\"device\":" + JsonText(U16ToUtf8(entry.device));
    if (entry.kind == HistoryKind::RelayChange) json += std::string(",\"state\":") + (entry.on ? "\"ON\"" : "\"OFF\"");
    json += "}";
    Publish("event", json, false);
    eventsAfter_ = entry.sequence;
  }
  const std::size_t dropped = session_->DroppedEvents() - droppedBefore;
  if (dropped > 0) {
    Log("mqtt: " + std::to_string(dropped) + " oldest events dropped while the broker is away (" +
        std::to_string(session_->DroppedEvents()) + " so far)");
  }
}

void MqttService::PublishDiscovery(const std::u16string& device, bool present) {
  const std::string relay = U16ToUtf8(device);
  const std::string id = "veldrix_" + options_.name + "_" + relay;
  const std::string component = options_.writes ? "switch" : "binary_sensor";
  const std::string topic = "homeassistant/" + component + "/" + id + "/config";
  std::string config;
  if (present) {
    config = "{\"name\":" + JsonText(relay) + ",\"unique_id\":" + JsonText(id) +
             ",\"state_topic\":" + JsonText(options_.Base() + "relay/" + relay) +
             ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
    if (options_.writes) {
      config += ",\"command_topic\":" + JsonText(options_.Base() + "relay/" + relay + "/set") +
                ",\"state_on\":\"ON\",\"state_off\":\"OFF\"";
    }
    config += ",\"availability_topic\":" + JsonText(options_.Base() + "status") +
              ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"" +
              ",\"device\":{\"identifiers\":[" + JsonText("veldrix_" + options_.name) +
              "],\"name\":" + JsonText("VELDRIX " + options_.name) + ",\"manufacturer\":\"VELDRIX\"}}";
  }
  Write(session_->Publish(topic, config, 1, true));
}

void MqttService::OnMessage(const MqttMessage& message) {
  const std::string base = options_.Base();
  Set set;
  set.topic = message.topic;
  set.payload = message.payload;
  if (message.topic.rfind(base, 0) != 0) return;
  const std::string level = message.topic.substr(base.size());
  if (!options_.writes) {
    // A subscription the broker kept from a run with writes on.
    Answer(set, false, "writes are off");
    return;
  }
  if (level == "head/set") {
    set.head = true;
    set.device = Utf8ToU16(message.payload);
    const DeviceTextFault fault = CheckDeviceText(set.device);
    if (fault != DeviceTextFault::None) {
      Answer(set, false, std::string("not a device address: ") + DeviceTextFaultText(fault));
      return;
    }
  } else if (level.rfind("relay/", 0) == 0 && level.size() > 10 && level.compare(level.size() - 4, 4, "/set") == 0) {
    set.device = Utf8ToU16(level.substr(6, level.size() - 10));
    if (message.payload != "ON" && message.payload != "OFF") {
      Answer(set, false, "the payload is neither ON nor OFF");
      return;
    }
    set.on = message.payload == "ON";
  } else {
    return;
  }
  if (sets_.size() >= kMaxWaitingSets) {
    Answer(set, false, "too many sets waiting");
    return;
  }
  sets_.push_back(std::move(set));
  turns_.Waiting();
}

TurnResult MqttService::TakeTurn() {
  if (sets_.empty()) return TurnResult::Idle;
  if (answering_) return TurnResult::Blocked;
  answering_ = true;
  Set set = sets_.front();
  sets_.pop_front();
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{answering_};
  if (!serviceRunning_) {
    Answer(set, false, "the service is stopped");
    return TurnResult::Answered;
  }
  if (set.head) {
    if (commands_.HeadDevice() == set.device && commands_.HeadIsShown()) {
      Answer(set, true, "");
    } else if (commands_.EnterHeadDevice(set.device)) {
      Answer(set, true, "");
    } else {
      Answer(set, false, "the head entry did not go through");
    }
    return TurnResult::Answered;
  }
  const std::int32_t k = IndexOfDevice(commands_.HeadDevice(), set.device);
  if (k < 0 || k >= static_cast<std::int32_t>(kDeviceRows) || DeviceAtIndex(commands_.HeadDevice(), k) != set.device) {
    Answer(set, false, "not a device of the device window");
    return TurnResult::Answered;
  }
  // What the monitor shows now decides, as for a Modbus coil write: the
  // set is idempotent, and a row already at its value is left alone.
  const RowStates rows = commands_.LookAtRows(1u << k);
  const std::optional<bool>& shown = rows[static_cast<std::size_t>(k)];
  if (!shown) {
    Answer(set, false, "the row cannot be read");
  } else if (*shown == set.on) {
    Answer(set, true, "");
  } else {
    const std::optional<RowStates> after = commands_.InvertRow(k, *shown);
    const bool confirmed = after && (*after)[static_cast<std::size_t>(k)] == std::optional<bool>(set.on);
    Answer(set, confirmed, confirmed ? "" : "the monitor did not show it inverted");
  }
  return TurnResult::Answered;
}

void MqttService::Answer(const Set& set, bool done, const std::string& why) {
  std::string json = "{\"topic\":" + JsonText(set.topic) + ",\"payload\":" + JsonText(Printable(set.payload)) +
                     ",\"done\":" + (done ? "true" : "false");
  if (!done) json += ",\"why\":" + JsonText(why);
  json += ",\"time\":" + JsonText(IsoUtcText(utc_ ? utc_() : 0)) + "}";
  Publish("result", json, false);
  Log("mqtt " + Printable(set.topic.substr(options_.Base().size())) + " \"" + Printable(set.payload) + "\"" +
      (done ? ": done" : ": not done, " + why));
  // What a set changed is told at once, not at the next sample.
  if (done) Update(serviceRunning_);
}

void MqttService::LogLoss(const std::string& why, std::int64_t waitMs) {
  // A broker away for the night is told once, not at every attempt.
  if (why == loggedLoss_) return;
  loggedLoss_ = why;
  Log("mqtt " + options_.Where() + " " + why + ", retrying in " + SecondsText(waitMs) +
      (waitMs < 30000 ? " (then up to every 30 s)" : ""));
}

void MqttService::Log(const std::string& event) {
  if (log_) log_->Event(event);
}

}  // namespace veldrix
