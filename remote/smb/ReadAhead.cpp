#include "remote/smb/ReadAhead.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "remote/smb/PipeFibers.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/WinregCall.h"

namespace sandpiper::smb {

namespace {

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

    // Runs `body(t)` for t in 0..count-1 side by side, each on a fiber of its own, all on
    // this thread, which alone sends their requests and reads the replies.
    void in_parallel(std::size_t count, const std::function<void(std::size_t)>& body) {
        PipeFibers fibers{session_};
        for (std::size_t t = 0; t < count; ++t) fibers.add([&body, t] { body(t); });
        fibers.run();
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

    // How a read sets up its channels: the first `wanted`, each made ready to read below the
    // predefined key that `predefined_opnum` opens (and `path` below it with `sam`, if given).
    struct Setup {
        std::size_t wanted = 1;
        std::uint16_t predefined_opnum = 0;
        std::optional<std::string_view> path;
        std::uint32_t sam = 0;
    };

    // Runs `work` once for every channel that is ready, or that `setup` makes ready: each is
    // set up on its own fiber, and those ready early start while the others are still opening.
    void on_channels(const std::optional<Setup>& setup, const std::function<void(Channel&)>& work) {
        if (!setup) return for_each_ready(work);
        add_channels(setup->wanted);
        in_parallel(std::min(setup->wanted, channels_.size()), [&](std::size_t t) {
            Channel& c = channels_[t];
            if (!c.ready) prepare(c, setup->predefined_opnum, setup->path, setup->sam);
            if (c.ready) work(c);
        });
    }

    // Marks every channel as holding nothing of the read about to start.
    void unready() {
        for (auto& c : channels_) c.ready = false;
    }

    // Makes the first channel ready to read `path` (below the predefined key that
    // `predefined_opnum` opens, with `sam`) and asks it how many subkeys the key has: the
    // pipes the read will use. All of them when that is not known.
    std::size_t prepare_first(std::uint16_t predefined_opnum, std::string_view path,
                              std::uint32_t sam) {
        const std::size_t most = most_channels();
        add_channels(1);
        unready();
        std::optional<std::uint32_t> sub_keys;
        in_parallel(1, [&](std::size_t) {
            Channel& c = channels_.front();
            prepare(c, predefined_opnum, path, sam);
            if (!c.ready) return;
            Pipe b{*this, c};
            winreg::KeyInfo info;
            if (winreg::query_info_key(b, c.parent, info).ok()) sub_keys = info.sub_keys;
        });
        if (!sub_keys) return most;
        // The enumeration's end is one more index to ask.
        const auto per = static_cast<std::size_t>(std::max(1, options_.entries_per_channel));
        return std::clamp<std::size_t>((std::size_t{*sub_keys} + per) / per, 1, most);
    }

    // Makes ready, to read the nested key `path`, at most `wanted` of the channels that hold
    // a key above it open, opening `path` from there: no pipe is set up again, and the
    // server walks down from that key rather than from the hive's root. False when no
    // channel holds such a key, and nothing was asked.
    bool prepare_nested(std::uint16_t predefined_opnum, std::string_view path, std::uint32_t sam,
                        std::size_t wanted) {
        std::vector<std::pair<Channel*, std::string_view>> chosen;
        for (auto& c : channels_) {
            c.ready = false;
            if (!c.usable || chosen.size() >= wanted) continue;
            const auto below = anchored(c, predefined_opnum, path);
            if (below) chosen.emplace_back(&c, *below);
        }
        if (chosen.empty()) return false;
        in_parallel(chosen.size(), [&](std::size_t t) {
            auto& [c, below] = chosen[t];
            const winreg::Handle anchor = c->anchors.at(
                anchor_name(predefined_opnum, path.substr(0, path.size() - below.size() - 1)));
            Pipe b{*this, *c};
            c->root = c->roots[predefined_opnum];
            if (winreg::open_key(b, anchor, below, sam | kKeyQueryValue, c->parent).ok())
                c->ready = true;
        });
        return true;
    }

    // As for_each, on the channels that `setup` makes ready.
    void for_each_prepared(std::size_t count, const Setup& setup,
                           const std::function<void(Channel&, std::size_t)>& work) {
        std::atomic<std::size_t> next{0};
        on_channels(setup, [&](Channel& c) {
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
        Pipe b{*this, c};
        if (!c.roots.contains(predefined_opnum)) {
            winreg::Handle root{};
            if (!winreg::open_predefined(b, predefined_opnum, root).ok()) return;
            c.roots[predefined_opnum] = root;
        }
        c.root = c.roots[predefined_opnum];
        // The key information needs the right to read values as well.
        if (path && !winreg::open_key(b, c.root, *path, sam | kKeyQueryValue, c.parent).ok())
            return;
        if (path) c.anchors[anchor_name(predefined_opnum, *path)] = c.parent;
        c.ready = true;
    }

    static std::string anchor_name(std::uint16_t predefined_opnum, std::string_view path) {
        return RegistrySnapshot::normal(std::to_string(predefined_opnum) + ":" + std::string(path));
    }

    // The part of `path` below the nearest key above it that `c` holds open, if any.
    static std::optional<std::string_view> anchored(const Channel& c,
                                                    std::uint16_t predefined_opnum,
                                                    std::string_view path) {
        for (auto cut = path.rfind('\\'); cut != std::string_view::npos && cut > 0;
             cut = path.rfind('\\', cut - 1)) {
            if (c.anchors.contains(anchor_name(predefined_opnum, path.substr(0, cut))))
                return path.substr(cut + 1);
        }
        return std::nullopt;
    }

    std::size_t most_channels() const {
        return static_cast<std::size_t>(std::max(1, options_.channels));
    }
    // Opens no pipe yet: a channel added is set up by the first read that uses it.
    void add_channels(std::size_t wanted) {
        wanted = std::min(wanted, most_channels());
        if (channels_.size() < wanted) channels_.resize(wanted);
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

    // One channel as the typed calls see it. A call it could not make, and a reply that does
    // not parse, only leave their key unknown: the direct call asks it again.
    class Pipe final : public WinregBinding {
      public:
        static constexpr Status kNoReply = win32::RPC_S_CALL_FAILED;
        static constexpr Status kUnparsed = 13;  // ERROR_INVALID_DATA

        Pipe(Reader& reader, Channel& channel) : reader_(reader), channel_(channel) {}
        Status call(std::uint16_t opnum, const Bytes& request, Bytes& reply) override {
            return reader_.call(channel_, opnum, request, reply) ? win32::ERROR_SUCCESS : kNoReply;
        }
        Status malformed_reply() override { return kUnparsed; }

      private:
        Reader& reader_;
        Channel& channel_;
    };

    // One value of `h` read as the direct read would get it; none when it is larger than the
    // read asks for, which leaves it to the direct read at its real size. False when the call
    // was not answered.
    bool read_value(Channel& c, const winreg::Handle& h, std::string_view name,
                    std::optional<RegistrySnapshot::Value>& out) {
        Pipe b{*this, c};
        winreg::ValueReply v;
        if (!winreg::query_value(b, h, name, options_.value_capacity, v).answered) return false;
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
        Pipe b{*this, c};
        winreg::MultipleValuesReply m;
        const winreg::Answer a =
            winreg::query_multiple_values(b, h, names, options_.multiple_values_capacity, m);
        if (!a.answered && a.status == Pipe::kNoReply) {
            if (!c.usable || lost()) return false;
            pipes_.multiple_values = false;
            return true;
        }
        if (!a.ok()) return true;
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

    // The subkey `sub_key` of the channel's open parent as the listing reads it: the open, its
    // key information and its values; none when a call of it was not answered. It is opened
    // by its name from the parent: a full path would have the server walk down from the
    // hive's root for every subkey.
    std::optional<RegistrySnapshot::Key> read_entry(Channel& c, std::string_view sub_key) {
        Pipe b{*this, c};
        RegistrySnapshot::Key key;
        winreg::Handle h{};
        const winreg::Answer opened = winreg::open_key(b, c.parent, sub_key, kKeyQueryValue, h);
        if (!opened.answered) return std::nullopt;
        key.open_status = opened.status;
        if (opened.status != win32::ERROR_SUCCESS) return key;
        winreg::KeyInfo info;
        const winreg::Answer a = winreg::query_info_key(b, h, info);
        if (!a.answered) return std::nullopt;
        key.info = std::make_pair(a.status, a.status == 0 ? info.sub_keys : 0U);
        if (!read_usual_values(c, h, key)) return std::nullopt;
        for (const std::string_view name : kReadAheadValues) {
            if (key.values.contains(std::string(name))) continue;
            std::optional<RegistrySnapshot::Value> value;
            if (!read_value(c, h, name, value)) return std::nullopt;
            if (value) key.values.emplace(std::string(name), std::move(*value));
        }
        return key;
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

// What one index of an enumeration answered.
struct IndexAnswer {
    bool answered = false;
    std::uint32_t status = 0;
    std::string name;
};

// Every index of the key the ready channels (or those `setup` makes ready) hold open, side by
// side, until the first that answers without a name: each pipe takes the next index, none
// past an end already seen.
std::map<std::uint32_t, IndexAnswer> read_names(Reader& reader, Budget& budget,
                                                const std::optional<Reader::Setup>& setup) {
    std::mutex names_mutex;
    std::map<std::uint32_t, IndexAnswer> names;
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> end{std::numeric_limits<std::uint32_t>::max()};
    reader.on_channels(setup, [&](Channel& c) {
        while (!reader.lost() && !budget.spent() && c.ready) {
            const std::uint32_t i = next++;
            if (i > end.load() || i >= kMaxSubKeyNames) break;
            Reader::Pipe b{reader, c};
            IndexAnswer n;
            const winreg::Answer a = winreg::enum_key(b, c.parent, i, 2048, n.name);
            if (!a.answered && a.status == Reader::Pipe::kNoReply) continue;
            n.answered = a.answered;
            n.status = a.status;
            if (n.answered && n.status != win32::ERROR_SUCCESS) {
                std::uint32_t seen = end.load();
                while (i < seen && !end.compare_exchange_weak(seen, i)) {
                }
            }
            budget.charge(sizeof(IndexAnswer) + kNodeBytes + n.name.size());
            std::lock_guard lock{names_mutex};
            names[i] = std::move(n);
        }
    });
    return names;
}

// The enumeration as far as it is known: up to its first index that did not answer with a
// name. Only an end the server stated counts as known, not one that a lost call would make
// up, and the cap of the walk.
bool known_enumeration(std::map<std::uint32_t, IndexAnswer>& names,
                       RegistrySnapshot::Enumeration& enumeration) {
    for (std::uint32_t i = 0;; ++i) {
        if (i == kMaxSubKeyNames) {
            enumeration.ended = false;
            return true;
        }
        const auto it = names.find(i);
        if (it == names.end() || !it->second.answered) return false;
        IndexAnswer& n = it->second;
        if (n.status != 0) {
            // A name longer than asked for is asked again directly, at its full size.
            if (n.status == win32::ERROR_MORE_DATA) return false;
            enumeration.end_status = n.status;
            return true;
        }
        enumeration.names.push_back(std::move(n.name));
    }
}

// Reads the subkeys `children` of `path` (`base` with its hive's tag) as the listing will,
// within what the snapshot has room for beside `held` bytes, and keeps what was answered.
void read_entries(Reader& reader, std::string_view path, const std::string& base,
                  const std::vector<std::string>& children, std::size_t count, std::size_t held,
                  RegistrySnapshot& snapshot) {
    Budget key_budget{snapshot.room() > held ? snapshot.room() - held : 0};
    std::vector<std::optional<RegistrySnapshot::Key>> keys(count);
    reader.for_each(count, [&](Channel& c, std::size_t i) {
        if (key_budget.spent()) return;
        const std::string child = std::string(path) + "\\" + children[i];
        std::optional<RegistrySnapshot::Key> key = reader.read_entry(c, children[i]);
        if (!key) return;
        // A key past the budget is not kept; none after it is read.
        if (!key_budget.charge(RegistrySnapshot::bytes_of(child, *key) + kNodeBytes)) return;
        keys[i] = std::move(key);
    });
    if (reader.lost()) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (!keys[i]) continue;
        if (!snapshot.add(RegistrySnapshot::normal(base + "\\" + children[i]), std::move(*keys[i])))
            break;
    }
}

// One value of a machine key read ahead, or with `enumerate` the key's open alone.
struct KeyRead {
    std::size_t key = 0;
    std::string_view name;
    bool answered = false;
    Status open_status = 0;
    std::optional<RegistrySnapshot::Value> value;  // none: left to the direct read
};

std::vector<KeyRead> reads_of(std::span<const ReadAheadKey> keys) {
    std::vector<KeyRead> reads;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // A key opened to be enumerated is one open and nothing more.
        const std::size_t count = keys[k].enumerate ? 1 : keys[k].values.size();
        for (std::size_t v = 0; v < count; ++v) {
            KeyRead read;
            read.key = k;
            if (!keys[k].enumerate) read.name = keys[k].values[v];
            reads.push_back(std::move(read));
        }
    }
    return reads;
}

// Keeps a key only when all its reads were answered and agree on the open.
void keep_whole_keys(std::span<const ReadAheadKey> keys, std::vector<KeyRead>& reads,
                     std::string_view hive_tag, RegistrySnapshot& snapshot) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
        RegistrySnapshot::Key key;
        bool whole = true, first = true;
        for (auto& read : reads) {
            if (read.key != k) continue;
            if (!read.answered || (!first && read.open_status != key.open_status)) whole = false;
            key.open_status = read.open_status;
            first = false;
            if (read.value) key.values.emplace(std::string(read.name), std::move(*read.value));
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
}

}  // namespace

ReadAheadEnding read_ahead(SmbSession& session, std::uint16_t predefined_opnum,
                           std::string_view hive_tag, std::string_view path,
                           std::uint32_t enumerate_sam, const ReadAheadOptions& options,
                           ReadAheadPipes& pipes, RegistrySnapshot& snapshot) {
    Reader reader{session, options, pipes};
    const std::string base = std::string(hive_tag) + ":" + std::string(path);
    const std::string normal_base = RegistrySnapshot::normal(base);
    // A key below one already read ahead is read on the pipes that hold that one open, and on
    // no more of them than its subkeys (as the snapshot counted them) and the end need.
    std::size_t wanted = pipes.channels.size();
    if (const auto* known = snapshot.key(normal_base);
        known != nullptr && known->info && known->info->first == win32::ERROR_SUCCESS)
        wanted = std::min<std::size_t>(wanted, std::size_t{known->info->second} + 1);
    // Else the key's own subkey count tells how many pipes the read can use; those not yet
    // open are set up while the first ones read the names.
    std::optional<Reader::Setup> setup;
    if (!reader.prepare_nested(predefined_opnum, path, enumerate_sam, wanted))
        setup = Reader::Setup{reader.prepare_first(predefined_opnum, path, enumerate_sam),
                              predefined_opnum, path, enumerate_sam};
    if (reader.lost() || (!setup && !reader.any_ready())) return reader.ending();

    // What the read holds before it goes into the snapshot is charged against the room left
    // there: a server that answers every index, or with names as long as a reply allows,
    // stops the read at that bound rather than at the host's deadline.
    Budget budget{snapshot.room()};
    std::map<std::uint32_t, IndexAnswer> names = read_names(reader, budget, setup);
    // Past the budget the enumeration is left to the direct calls, and so are the subkeys.
    if (budget.spent()) return reader.ending();
    RegistrySnapshot::Enumeration enumeration;
    const bool known = known_enumeration(names, enumeration);
    names.clear();
    // The names are read on from the snapshot when it took them, else from here.
    const std::vector<std::string>* children = &enumeration.names;
    std::size_t held_names = 0;
    if (known && !reader.lost() && snapshot.take(normal_base, enumeration)) {
        children = &snapshot.enumeration(normal_base)->names;
    } else {
        for (const auto& name : enumeration.names) held_names += name.size() + kNodeBytes;
    }
    // Right below a hive's root are no program entries: only the names are read ahead there.
    const std::size_t count = path.empty() ? 0 : children->size();
    read_entries(reader, path, base, *children, count, held_names, snapshot);
    return reader.ending();
}

ReadAheadEnding read_keys_ahead(SmbSession& session, std::uint16_t predefined_opnum,
                                std::string_view hive_tag, std::span<const ReadAheadKey> keys,
                                const ReadAheadOptions& options, ReadAheadPipes& pipes,
                                RegistrySnapshot& snapshot) {
    Reader reader{session, options, pipes};
    // A few pipes take the values in turn, each opening its key: a few round trips in all.
    std::vector<KeyRead> reads = reads_of(keys);
    const auto pipes_wanted = std::min<std::size_t>(
        reads.size(), static_cast<std::size_t>(std::max(1, options.machine_key_channels)));
    reader.unready();
    const Reader::Setup setup{pipes_wanted, predefined_opnum, std::nullopt, 0};
    reader.for_each_prepared(reads.size(), setup, [&](Channel& c, std::size_t i) {
        KeyRead& read = reads[i];
        const bool enumerate = keys[read.key].enumerate;
        Reader::Pipe b{reader, c};
        winreg::Handle h{};
        const winreg::Answer opened = winreg::open_key(
            b, c.root, keys[read.key].path, enumerate ? kKeyEnumerateSubKeys : kKeyQueryValue, h);
        if (!opened.answered) return;
        read.open_status = opened.status;
        if (opened.status == win32::ERROR_SUCCESS && !enumerate) {
            if (!reader.read_value(c, h, read.name, read.value)) return;
        }
        read.answered = true;
    });
    if (reader.lost()) return reader.ending();
    keep_whole_keys(keys, reads, hive_tag, snapshot);
    return reader.ending();
}

}  // namespace sandpiper::smb
