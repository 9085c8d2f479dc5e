#include "remote/smb/ReadAhead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "remote/smb/RpcClient.h"

namespace sandpiper::smb {

namespace {

bool string_type(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Converts a string value's UTF-16 data to UTF-8 with the terminator RegValue promises.
std::string string_data(std::uint32_t type, const Bytes& data) {
    std::string text = utf8_from_utf16le(ByteView{data.data(), data.size() & ~std::size_t{1}});
    const std::size_t nuls = type == REG_MULTI_SZ ? 2 : 1;
    auto trailing = [&text] {
        std::size_t n = 0;
        while (n < text.size() && text[text.size() - 1 - n] == '\0') ++n;
        return n;
    };
    while (trailing() < nuls) text.push_back('\0');
    return text;
}

std::size_t key_bytes(const std::string& path, const RegistrySnapshot::Key& key) {
    std::size_t n = path.size() + sizeof key;
    for (const auto& [name, v] : key.values) n += name.size() + v.value.data.size() + 64;
    return n;
}

using Channel = ReadAheadChannel;

// What a node of a map or a vector's string costs beside its text, near enough.
constexpr std::size_t kNodeBytes = 64;

// The bytes a read ahead may hold, charged by its threads as their answers come.
class Budget {
  public:
    explicit Budget(std::size_t limit) : limit_(limit) {}
    // False once the charges pass the limit, for this one and every later charge.
    bool charge(std::size_t bytes) {
        if (held_.fetch_add(bytes) + bytes > limit_) spent_ = true;
        return !spent_.load();
    }
    bool spent() const { return spent_.load(); }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> held_{0};
    std::atomic<bool> spent_{false};
};

class Reader {
  public:
    Reader(SmbSession& session, const ReadAheadOptions& options, ReadAheadPipes& pipes)
        : session_(session), options_(options), pipes_(pipes), channels_(pipes.channels) {}

    // Runs `body(t)` for t in 0..threads-1, each on a thread of its own, while this thread
    // carries their requests and replies.
    void in_parallel(std::size_t threads, const std::function<void(std::size_t)>& body) {
        std::atomic<std::size_t> finished{0};
        session_.begin_serving();
        std::vector<std::thread> running;
        running.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                body(t);
                ++finished;
            });
        session_.serve([&] { return finished.load() == threads; });
        for (auto& t : running) t.join();
        note(session_.serve_failure());
    }

    // Runs `work(channel, item)` for items 0..count-1 on the ready channels in parallel,
    // each channel taking the next item until none is left.
    void for_each(std::size_t count, const std::function<void(Channel&, std::size_t)>& work) {
        std::vector<Channel*> ready;
        for (auto& c : channels_)
            if (c.ready && ready.size() < count) ready.push_back(&c);
        std::atomic<std::size_t> next{0};
        in_parallel(ready.size(), [&](std::size_t t) {
            Channel& channel = *ready[t];
            while (!lost() && channel.ready) {
                const std::size_t i = next++;
                if (i >= count) break;
                work(channel, i);
            }
        });
    }

    // Runs `work` once for every ready channel, each on its own thread.
    void for_each_ready(const std::function<void(Channel&)>& work) {
        std::vector<Channel*> ready;
        for (auto& c : channels_)
            if (c.ready) ready.push_back(&c);
        in_parallel(ready.size(), [&](std::size_t t) { work(*ready[t]); });
    }

    // Runs `work` once for every channel, each on its own thread.
    void for_every_channel(const std::function<void(Channel&)>& work) {
        in_parallel(channels_.size(), [&](std::size_t t) { work(channels_[t]); });
    }

    // Makes each channel ready to read below the predefined key that `predefined_opnum`
    // opens, and `path` below it with `sam` when one is given.
    void prepare(std::uint16_t predefined_opnum, std::optional<std::string_view> path,
                 std::uint32_t sam) {
        add_channels();
        for_every_channel([&](Channel& c) { prepare(c, predefined_opnum, path, sam); });
    }

    // As for_each, with every channel made ready first, so that those ready early start on
    // the items while the others are still opening.
    void for_each_prepared(std::size_t count, std::uint16_t predefined_opnum,
                           const std::function<void(Channel&, std::size_t)>& work) {
        add_channels();
        std::atomic<std::size_t> next{0};
        for_every_channel([&](Channel& c) {
            prepare(c, predefined_opnum, std::nullopt, 0);
            while (!lost() && c.ready) {
                const std::size_t i = next++;
                if (i >= count) break;
                work(c, i);
            }
        });
    }

    // A channel not yet open opens its pipe and binds, one that lacks the predefined key opens
    // it, and `path` is opened when given. What is open stays open for the session's later reads.
    void prepare(Channel& c, std::uint16_t predefined_opnum, std::optional<std::string_view> path,
                 std::uint32_t sam) {
        c.ready = false;
        if (!c.open) {
            const auto o = session_.open_pipe("winreg", c.file);
            if (!o.ok()) return note(o);
            c.open = true;
            c.pipe = std::make_unique<SmbPipe>(session_, c.file);
            if (options_.wrap_pipe)
                c.pipe = options_.wrap_pipe(std::move(c.pipe),
                                            static_cast<std::size_t>(&c - channels_.data()));
            c.rpc = std::make_unique<RpcClient>(*c.pipe);
            if (const auto b = c.rpc->bind(rpc::winreg_syntax()); !b.ok()) return note(b);
            c.usable = true;
        }
        if (!c.usable) return;
        Bytes reply;
        std::uint32_t status = 0;
        if (!c.roots.contains(predefined_opnum)) {
            winreg::Handle root{};
            if (!call(c, predefined_opnum,
                      winreg::open_local_machine_request(winreg::kMaximumAllowed), reply) ||
                !winreg::parse_handle_reply(view(reply), root, status) || status != 0)
                return;
            c.roots[predefined_opnum] = root;
        }
        c.root = c.roots[predefined_opnum];
        // The key information needs the right to read values as well.
        if (path &&
            (!call(c, winreg::kBaseRegOpenKey,
                   winreg::open_key_request(c.root, *path, 0, sam | kKeyQueryValue), reply) ||
             !winreg::parse_handle_reply(view(reply), c.parent, status) || status != 0))
            return;
        c.ready = true;
    }

    void add_channels() {
        const auto want = static_cast<std::size_t>(std::max(1, options_.channels));
        if (channels_.size() < want) channels_.resize(want);
    }

    // One winreg call; false when it got no reply stub. A fault leaves the channel usable; a
    // pipe that failed is given up, and the whole read-ahead with it when the connection went.
    bool call(Channel& c, std::uint16_t opnum, const Bytes& request, Bytes& reply) {
        if (lost()) return false;
        const auto o = c.rpc->call(opnum, view(request), reply);
        if (o.ok()) return true;
        if (o.kind == RpcOutcome::Kind::Fault) return false;
        note(o);
        c.usable = false;
        c.ready = false;
        return false;
    }

    // One value of `h` read as the direct read would get it; none when it is larger than the
    // read asks for, which leaves it to the direct read at its real size. False when the call
    // was not answered.
    bool read_value(Channel& c, const winreg::Handle& h, std::string_view name,
                    std::optional<RegistrySnapshot::Value>& out) {
        Bytes reply;
        if (!call(c, winreg::kBaseRegQueryValue,
                  winreg::query_value_request(h, name, options_.value_capacity), reply))
            return false;
        winreg::ValueReply v;
        if (!winreg::parse_query_value_reply(view(reply), v)) return false;
        out.reset();
        if (v.status == win32::ERROR_MORE_DATA) return true;
        RegistrySnapshot::Value value;
        value.status = v.status;
        if (v.status == win32::ERROR_SUCCESS) value.value = value_from_reply(v);
        out = std::move(value);
        return true;
    }

    // The values nearly every entry has, in one BaseRegQueryMultipleValues call into `key`.
    // That call fails as a whole when one of them is absent or the buffer is short, and then
    // leaves them to be asked one by one; a server that faults on it is not asked it again.
    // False only when the channel gave up.
    bool read_usual_values(Channel& c, const winreg::Handle& h, RegistrySnapshot::Key& key) {
        if (options_.multiple_values_capacity == 0 || !pipes_.multiple_values.load()) return true;
        const std::vector<std::string_view> names(std::begin(kUsualValues), std::end(kUsualValues));
        Bytes reply;
        if (!call(
                c, winreg::kBaseRegQueryMultipleValues,
                winreg::query_multiple_values_request(h, names, options_.multiple_values_capacity),
                reply)) {
            if (!c.usable || lost()) return false;
            pipes_.multiple_values = false;
            return true;
        }
        winreg::MultipleValuesReply m;
        if (!winreg::parse_query_multiple_values_reply(view(reply), names.size(), m) ||
            m.status != win32::ERROR_SUCCESS)
            return true;
        for (std::size_t i = 0; i < names.size(); ++i) {
            winreg::ValueReply v;
            v.type = m.values[i].type;
            v.data = std::move(m.values[i].data);
            // A value larger than the single read would take is left to the direct read.
            if (v.data.size() > options_.value_capacity) continue;
            RegistrySnapshot::Value value;
            value.value = value_from_reply(v);
            key.values.emplace(std::string(names[i]), std::move(value));
        }
        return true;
    }

    bool any_ready() const {
        return std::any_of(channels_.begin(), channels_.end(),
                           [](const Channel& c) { return c.ready; });
    }

    bool lost() const { return lost_.load(); }
    ReadAheadEnding ending() {
        std::lock_guard lock{mutex_};
        return {lost_.load(), lost_outcome_};
    }

  private:
    void note(const SmbOutcome& o) {
        if (o.ok()) return;
        // A server's refusal on one pipe leaves the others; anything else ends the connection.
        if (o.kind == SmbOutcome::Kind::Server) return;
        std::lock_guard lock{mutex_};
        if (!lost_) lost_outcome_ = o;
        lost_ = true;
    }
    void note(const RpcOutcome& o) {
        if (o.kind == RpcOutcome::Kind::Pipe) return note(o.pipe);
        if (o.kind == RpcOutcome::Kind::Malformed)
            note(SmbOutcome::of(SmbOutcome::Kind::Malformed));
    }

    SmbSession& session_;
    const ReadAheadOptions& options_;
    ReadAheadPipes& pipes_;
    std::vector<Channel>& channels_;
    std::atomic<bool> lost_{false};
    std::mutex mutex_;
    SmbOutcome lost_outcome_;
};

}  // namespace

bool read_ahead_enabled() noexcept {
    const char* v = std::getenv("SANDPIPER_READ_AHEAD");
    return v == nullptr || std::string_view(v) != "off";
}

RegValue value_from_reply(const winreg::ValueReply& v) {
    RegValue value;
    value.type = v.type;
    if (string_type(v.type)) {
        value.data = string_data(v.type, v.data);
    } else {
        value.data.assign(v.data.begin(), v.data.end());
    }
    return value;
}

std::string RegistrySnapshot::normal(std::string_view path) {
    std::string n(path);
    for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return n;
}

const RegistrySnapshot::Key* RegistrySnapshot::key(const std::string& normal_path) const {
    const auto it = keys_.find(normal_path);
    return it == keys_.end() ? nullptr : &it->second;
}

const RegistrySnapshot::Enumeration* RegistrySnapshot::enumeration(
    const std::string& normal_path) const {
    const auto it = enumerations_.find(normal_path);
    return it == enumerations_.end() ? nullptr : &it->second;
}

const Status* RegistrySnapshot::enumerate_open(const std::string& normal_path) const {
    const auto it = enumerate_opens_.find(normal_path);
    return it == enumerate_opens_.end() ? nullptr : &it->second;
}

void RegistrySnapshot::add_enumerate_open(const std::string& normal_path, Status status) {
    enumerate_opens_[normal_path] = status;
}

bool RegistrySnapshot::add(const std::string& normal_path, Key key) {
    const std::size_t n = key_bytes(normal_path, key);
    if (n > room()) return false;
    bytes_ += n;
    keys_[normal_path] = std::move(key);
    return true;
}

bool RegistrySnapshot::add(const std::string& normal_path, Enumeration&& enumeration) {
    std::size_t n = normal_path.size() + sizeof enumeration;
    for (const auto& name : enumeration.names) n += name.size() + sizeof(std::string);
    if (n > room()) return false;
    bytes_ += n;
    enumerations_[normal_path] = std::move(enumeration);
    return true;
}

ReadAheadEnding read_ahead(SmbSession& session, std::uint16_t predefined_opnum,
                           std::string_view hive_tag, std::string_view path,
                           std::uint32_t enumerate_sam, const ReadAheadOptions& options,
                           ReadAheadPipes& pipes, RegistrySnapshot& snapshot) {
    Reader reader{session, options, pipes};
    reader.prepare(predefined_opnum, path, enumerate_sam);
    if (!reader.any_ready() || reader.lost()) return reader.ending();

    // What the read holds before it goes into the snapshot is charged against the room left
    // there: a server that answers every index, or with names as long as a reply allows,
    // stops the read at that bound rather than at the host's deadline.
    Budget budget{snapshot.room()};

    // Every index side by side until the first that answers without a name: each pipe takes
    // the next index, none past an end already seen, so the count need not be asked first.
    struct Name {
        bool answered = false;
        std::uint32_t status = 0;
        std::string name;
    };
    std::mutex names_mutex;
    std::map<std::uint32_t, Name> names;
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> end{std::numeric_limits<std::uint32_t>::max()};
    reader.for_each_ready([&](Channel& c) {
        while (!reader.lost() && !budget.spent() && c.ready) {
            const std::uint32_t i = next++;
            if (i > end.load() || i >= kMaxSubKeyNames) break;
            Bytes reply;
            Name n;
            if (!reader.call(c, winreg::kBaseRegEnumKey,
                             winreg::enum_key_request(c.parent, i, 2048), reply))
                continue;
            n.answered = winreg::parse_enum_key_reply(view(reply), n.name, n.status);
            if (n.answered && n.status != win32::ERROR_SUCCESS) {
                std::uint32_t seen = end.load();
                while (i < seen && !end.compare_exchange_weak(seen, i)) {
                }
            }
            budget.charge(sizeof(Name) + kNodeBytes + n.name.size());
            std::lock_guard lock{names_mutex};
            names[i] = std::move(n);
        }
    });
    // Past the budget the enumeration is left to the direct calls, and so are the subkeys.
    if (budget.spent()) return reader.ending();
    // The enumeration is known up to its first index that did not answer with a name; only an
    // end the server stated is kept, not one that a lost call would make up, and the cap.
    RegistrySnapshot::Enumeration enumeration;
    bool known = false;
    for (std::uint32_t i = 0;; ++i) {
        if (i == kMaxSubKeyNames) {
            enumeration.ended = false;
            known = true;
            break;
        }
        const auto it = names.find(i);
        if (it == names.end() || !it->second.answered) break;
        Name& n = it->second;
        if (n.status != 0) {
            // A name longer than asked for is asked again directly, at its full size.
            if (n.status != win32::ERROR_MORE_DATA) {
                enumeration.end_status = n.status;
                known = true;
            }
            break;
        }
        enumeration.names.push_back(std::move(n.name));
    }
    names.clear();
    const std::string base = std::string(hive_tag) + ":" + std::string(path);
    const std::string normal_base = RegistrySnapshot::normal(base);
    // The names are read on from the snapshot when it took them, else from here.
    const std::vector<std::string>* children = &enumeration.names;
    std::size_t held_names = 0;
    if (known && !reader.lost() && snapshot.add(normal_base, std::move(enumeration))) {
        children = &snapshot.enumeration(normal_base)->names;
    } else {
        for (const auto& name : enumeration.names) held_names += name.size() + kNodeBytes;
    }
    // Right below a hive's root are no program entries: only the names are read ahead there.
    const std::size_t count = path.empty() ? 0 : children->size();

    // Each subkey as the listing reads it: the open, its key information and its values.
    Budget key_budget{snapshot.room() > held_names ? snapshot.room() - held_names : 0};
    std::vector<std::optional<RegistrySnapshot::Key>> keys(count);
    reader.for_each(count, [&](Channel& c, std::size_t i) {
        if (key_budget.spent()) return;
        const std::string child = std::string(path) + "\\" + (*children)[i];
        RegistrySnapshot::Key key;
        Bytes reply;
        winreg::Handle h{};
        std::uint32_t status = 0;
        if (!reader.call(c, winreg::kBaseRegOpenKey,
                         winreg::open_key_request(c.root, child, 0, kKeyQueryValue), reply) ||
            !winreg::parse_handle_reply(view(reply), h, status))
            return;
        key.open_status = status;
        if (status == 0) {
            winreg::KeyInfo info;
            if (!reader.call(c, winreg::kBaseRegQueryInfoKey, winreg::query_info_key_request(h),
                             reply) ||
                !winreg::parse_query_info_key_reply(view(reply), info, status))
                return;
            key.info = std::make_pair(status, status == 0 ? info.sub_keys : 0U);
            if (!reader.read_usual_values(c, h, key)) return;
            for (const std::string_view name : kReadAheadValues) {
                if (key.values.contains(std::string(name))) continue;
                std::optional<RegistrySnapshot::Value> value;
                if (!reader.read_value(c, h, name, value)) return;
                if (value) key.values.emplace(std::string(name), std::move(*value));
            }
        }
        // A key past the budget is not kept; none after it is read.
        if (!key_budget.charge(key_bytes(child, key) + kNodeBytes)) return;
        keys[i] = std::move(key);
    });
    if (!reader.lost()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!keys[i]) continue;
            if (!snapshot.add(RegistrySnapshot::normal(base + "\\" + (*children)[i]),
                              std::move(*keys[i])))
                break;
        }
    }
    return reader.ending();
}

ReadAheadEnding read_keys_ahead(SmbSession& session, std::uint16_t predefined_opnum,
                                std::string_view hive_tag, std::span<const ReadAheadKey> keys,
                                const ReadAheadOptions& options, ReadAheadPipes& pipes,
                                RegistrySnapshot& snapshot) {
    Reader reader{session, options, pipes};
    // Every value on a channel of its own, each opening its key: two round trips in all.
    struct Item {
        std::size_t key = 0;
        std::string_view name;
        bool answered = false;
        Status open_status = 0;
        std::optional<RegistrySnapshot::Value> value;  // none: left to the direct read
    };
    std::vector<Item> items;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // A key opened to be enumerated is one open and nothing more.
        const std::size_t reads = keys[k].enumerate ? 1 : keys[k].values.size();
        for (std::size_t v = 0; v < reads; ++v) {
            Item item;
            item.key = k;
            if (!keys[k].enumerate) item.name = keys[k].values[v];
            items.push_back(std::move(item));
        }
    }
    reader.for_each_prepared(items.size(), predefined_opnum, [&](Channel& c, std::size_t i) {
        Item& item = items[i];
        Bytes reply;
        winreg::Handle h{};
        std::uint32_t status = 0;
        const bool enumerate = keys[item.key].enumerate;
        if (!reader.call(
                c, winreg::kBaseRegOpenKey,
                winreg::open_key_request(c.root, keys[item.key].path, 0,
                                         enumerate ? kKeyEnumerateSubKeys : kKeyQueryValue),
                reply) ||
            !winreg::parse_handle_reply(view(reply), h, status))
            return;
        item.open_status = status;
        if (status == win32::ERROR_SUCCESS && !enumerate) {
            if (!reader.read_value(c, h, item.name, item.value)) return;
        }
        item.answered = true;
    });
    if (reader.lost()) return reader.ending();

    // A key is kept only when all its reads were answered and agree on the open.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        RegistrySnapshot::Key key;
        bool whole = true, first = true;
        for (auto& item : items) {
            if (item.key != k) continue;
            if (!item.answered || (!first && item.open_status != key.open_status)) whole = false;
            key.open_status = item.open_status;
            first = false;
            if (item.value) key.values.emplace(std::string(item.name), std::move(*item.value));
        }
        if (!whole || first) continue;
        const std::string path =
            RegistrySnapshot::normal(std::string(hive_tag) + ":" + std::string(keys[k].path));
        if (keys[k].enumerate) {
            snapshot.add_enumerate_open(path, key.open_status);
            continue;
        }
        if (!snapshot.add(path, std::move(key))) break;
    }
    return reader.ending();
}

}  // namespace sandpiper::smb
