#include "db/KeysetRecordset.h"

#include <string>
#include <type_traits>

#include "db/Guarded.h"
#include "db/JetSql.h"

namespace sandpiper::db {
namespace {

dao::DbStatus no_current_row() {
    return {dao::DbError::NoCurrentRow, "no current row"};
}

}  // namespace

template <class Key>
void KeysetRecordset<Key>::hold_keys(std::vector<Key> keys, std::vector<int> visible,
                                     bool read_only) {
    keys_ = std::move(keys);
    visible_ = std::move(visible);
    read_only_ = read_only;
    staged_.resize(table().columns.size());
    position_ = keys_.empty() ? kNoRow : 0;
}

template <class Key>
void KeysetRecordset<Key>::hold_copy(std::vector<std::vector<Cell>> rows) {
    rows_ = std::move(rows);
    visible_.clear();
    for (std::size_t i = 0; i < table().columns.size(); ++i) {
        visible_.push_back(static_cast<int>(i));
    }
    copied_ = true;
    read_only_ = true;
    staged_.resize(table().columns.size());
    position_ = rows_.empty() ? kNoRow : 0;
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::usable() const {
    if (closed_ || !connected()) return closed_status();
    return {};
}

template <class Key>
int KeysetRecordset<Key>::column_index(std::string_view column) const {
    const int index = table().index_of(column);
    for (int shown : visible_) {
        if (shown == index) return index;
    }
    return -1;
}

// Moving away from a row, like closing the set, drops an edit that was not stored.
template <class Key>
void KeysetRecordset<Key>::leave_row() {
    mode_ = Mode::Browse;
    for (auto& cell : staged_) cell.reset();
    current_.reset();
    deleted_ = false;
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::MoveFirst() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (size() == 0) return no_current_row();
        position_ = 0;
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::MoveLast() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (size() == 0) return no_current_row();
        position_ = size() - 1;
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::MoveNext() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        const bool after_delete = deleted_;
        leave_row();
        if (position_ == kNoRow) return no_current_row();
        if (!after_delete) ++position_;
        if (position_ >= size()) position_ = kNoRow;
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::RecordCount(std::int64_t& count) {
    if (auto status = usable(); !status) return status;
    count = static_cast<std::int64_t>(size());
    return {};
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::load_current(bool claim) {
    if (current_ && !claim) return {};
    if (deleted_ || position_ == kNoRow || position_ >= size()) return no_current_row();
    if (copied_) {
        current_ = rows_[position_];
        return {};
    }
    std::vector<Cell> cells;
    if (auto status = fetch_row(keys_[position_], claim, cells); !status) return status;
    current_ = std::move(cells);
    return {};
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::Delete() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (read_only_) return {dao::DbError::NotUpdatable, "this set cannot be changed"};
        if (deleted_ || position_ == kNoRow) return no_current_row();
        leave_row();
        if (auto status = store_delete(); !status) return status;
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(position_));
        deleted_ = true;
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::GetField(std::string_view column, dao::Value& value) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        const int index = column_index(column);
        if (index < 0) return {dao::DbError::NotFound, "no column " + std::string(column)};
        const auto i = static_cast<std::size_t>(index);
        const ColumnInfo& info = table().columns[i];
        if (mode_ != Mode::Browse && staged_[i]) {
            value = from_cell(info, *staged_[i]);
            return {};
        }
        if (mode_ == Mode::AddNew) {
            value = std::monostate{};
            return {};
        }
        if (auto status = load_current(); !status) return status;
        value = from_cell(info, (*current_)[i]);
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::SetField(std::string_view column, const dao::Value& value) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (mode_ == Mode::Browse) {
            return {dao::DbError::NotEditing, "a field is set after Edit or AddNew"};
        }
        const int index = column_index(column);
        if (index < 0) return {dao::DbError::NotFound, "no column " + std::string(column)};
        const auto i = static_cast<std::size_t>(index);
        Cell cell;
        if (auto status = to_cell(table().columns[i], value, cell); !status) return status;
        staged_[i] = std::move(cell);
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::Edit() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (read_only_) return {dao::DbError::NotUpdatable, "this set cannot be changed"};
        if (deleted_) return no_current_row();
        leave_row();
        if (position_ == kNoRow) return no_current_row();
        // The edit starts from the row as it is now, not as it was when the set last read it,
        // and where the engine claims rows it claims this one.
        if (auto status = load_current(claims_on_edit()); !status) return status;
        mode_ = Mode::Edit;
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::AddNew() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (read_only_) return {dao::DbError::NotUpdatable, "this set cannot be changed"};
        leave_row();
        mode_ = Mode::AddNew;
        return {};
    });
}

template <class Key>
std::vector<std::size_t> KeysetRecordset<Key>::staged_columns() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        if (staged_[i]) out.push_back(i);
    }
    return out;
}

template <class Key>
std::string KeysetRecordset<Key>::column_list() const {
    std::string out;
    for (const ColumnInfo& column : table().columns) {
        if (!out.empty()) out += ", ";
        out += quote_name(column.name);
    }
    return out;
}

template <class Key>
std::string KeysetRecordset<Key>::update_text(std::string_view mark) const {
    std::string sql;
    std::size_t number = 0;
    for (std::size_t i : staged_columns()) {
        sql += sql.empty() ? "UPDATE " + quote_name(table().name) + " SET " : ", ";
        sql += quote_name(table().columns[i].name) + " = " + std::string(mark) +
               std::to_string(++number);
    }
    return sql;
}

template <class Key>
std::string KeysetRecordset<Key>::insert_text(std::string_view mark) const {
    std::string names, marks;
    std::size_t number = 0;
    for (std::size_t i : staged_columns()) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quote_name(table().columns[i].name);
        marks += std::string(mark) + std::to_string(++number);
    }
    return "INSERT INTO " + quote_name(table().name) +
           (names.empty() ? std::string(" DEFAULT VALUES")
                          : " (" + names + ") VALUES (" + marks + ")");
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::Update() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (mode_ == Mode::Browse) {
            return {dao::DbError::NotEditing, "Update without Edit or AddNew"};
        }
        const auto status = mode_ == Mode::Edit ? store_edit() : store_new();
        // A row that could not be stored keeps its pending values, as an edit does until the
        // set moves on, so that the caller may try again.
        if (status) {
            const std::size_t keep = position_;
            leave_row();
            position_ = keep;
        }
        return status;
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::SetFilter(std::string_view filter) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        filter_ = filter;
        return {};
    });
}

template <class Key>
dao::DbStatus KeysetRecordset<Key>::OpenRecordset(std::unique_ptr<dao::Recordset>& out) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (copied_ && !filter_.empty()) {
            return {dao::DbError::NotUpdatable, "a copied query cannot be filtered again"};
        }
        std::unique_ptr<KeysetRecordset> set = sibling();
        if (copied_) {
            set->hold_copy(rows_);
        } else if (filter_.empty()) {
            set->hold_keys(keys_, visible_, read_only_);
        } else {
            std::unordered_set<Key> matching;
            if (auto status = filter_keys(filter_, matching); !status) return status;
            std::vector<Key> kept;
            for (const Key& key : keys_) {
                if (matching.count(key)) kept.push_back(key);
            }
            set->hold_keys(std::move(kept), visible_, read_only_);
        }
        out = std::move(set);
        return {};
    });
}

template <class Key>
std::string KeysetRecordset<Key>::Bookmark() {
    if (closed_ || copied_ || deleted_ || position_ >= keys_.size()) return {};
    if constexpr (std::is_same_v<Key, std::string>) {
        return keys_[position_];
    } else {
        return std::to_string(keys_[position_]);
    }
}

template <class Key>
void KeysetRecordset<Key>::Close() {
    leave_row();
    closed_ = true;
    release();
    keys_.clear();
    rows_.clear();
}

template class KeysetRecordset<std::int64_t>;
template class KeysetRecordset<std::string>;

}  // namespace sandpiper::db
