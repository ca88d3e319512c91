-- res_mgr.lua: a Wireshark dissector of the resource manager service's
-- messages, as the simulator records them (res_mgr_sim_record(), or the
-- daemon's --record): pcapng of link type LINKTYPE_USER0 (147), each
-- packet a 16-byte capture head, then one message.
--
--   tshark -X lua_script:res_mgr.lua -r capture.pcapng -V
--   (or copy it to ~/.local/lib/wireshark/plugins/)
--
-- The fields are those that res-mgr-decode --json prints for the same
-- message, under the same names: "res_mgr." and the JSON path of the
-- field (first_op.hix_id.res_id, payload.status_block.invalid, ...),
-- numbers, hexadecimal numbers, strings and bytes as it shows them. A
-- test of the simulator (tests/sim/dissector_test.py) holds the two
-- together, field for field, over a capture of every kind of message.
-- The capture head's fields are "res_mgr_sim.".
--
-- It takes any bytes: a packet cut at the snap length shows what was
-- captured and marks the rest missing (res_mgr.missing); a message
-- shorter than its counts say, or a capture head of the wrong size, is
-- marked malformed (res_mgr.malformed). Both are expert info.

local capture = Proto("res_mgr_sim", "Resource manager simulator capture")
local rm = Proto("res_mgr", "Resource manager service message")

-- ---- The capture head --------------------------------------------------

local WHAT = { [1] = "request", [2] = "reply", [3] = "notification" }
local OPCODES = {
    [0x4c05] = "list",
    [0x4c06] = "free-all",
    [0x4c07] = "current state",
    [0x4c09] = "contention",
    [0x4c0a] = "notification",
}
local HEAD_SIZE = 16

local cf = {
    version = ProtoField.uint8("res_mgr_sim.version", "Capture head version"),
    what = ProtoField.uint8("res_mgr_sim.what", "Message", base.DEC, WHAT),
    zel_id = ProtoField.uint16("res_mgr_sim.zel_id", "Partition"),
    opcode = ProtoField.uint32("res_mgr_sim.opcode", "Opcode", base.HEX, OPCODES),
    status = ProtoField.uint32("res_mgr_sim.status", "Transport status", base.HEX),
    delay_ms = ProtoField.uint32("res_mgr_sim.delay_ms", "Delay (ms)"),
}
capture.fields = { cf.version, cf.what, cf.zel_id, cf.opcode, cf.status, cf.delay_ms }

-- ---- The message's fields: one table, path -> how the decoder shows it --
-- "u" a decimal number, "x32"/"x64" a hexadecimal number of 8 or 16
-- digits, "s" a string, "b" bytes (shown as contiguous hex digits).

local LAYOUT = {
    { "kind", "s" }, { "length", "u" },
    -- list messages: the head
    { "magic_endian", "x64" }, { "version", "u" }, { "resv", "x32" }, { "format", "u" },
    { "first_op.magic_endian", "x64" }, { "first_op.hix_id.type", "u" },
    { "first_op.hix_id.res_id", "u" }, { "first_op.hix_id.zel_id", "u" },
    { "first_op.num_res", "u" }, { "first_op.key_siz", "u" }, { "first_op.val_siz", "u" },
    -- list messages: the payload
    { "payload.res_key", "b" }, { "payload.res_key_not_shown", "u" },
    { "payload.status_block.magic_endian", "x64" }, { "payload.status_block.status", "x32" },
    { "payload.status_block.status_name", "s" },
    { "payload.status_block.num_successful_res", "u" },
    { "payload.status_block.invalid", "b" }, { "payload.status_block.invalid_not_shown", "u" },
    { "payload.status_block.pad", "b" },
    { "payload.res_idx", "b" }, { "payload.res_idx_not_shown", "u" },
    { "payload.res_value", "b" }, { "payload.res_value_not_shown", "u" },
    -- node-bitmap reply
    { "num_keys", "u" }, { "num_nodes", "u" }, { "node_bmp", "b" }, { "node_bmp_not_shown", "u" },
    -- free-all request
    { "hix_id.type", "u" }, { "hix_id.res_id", "u" }, { "hix_id.zel_id", "u" },
    -- current-state request and reply, free-all reply
    { "zel_id", "u" }, { "res_id", "u" }, { "query_type", "u" }, { "base", "u" },
    { "status", "x32" }, { "status_name", "s" },
    { "bit_set.capacity", "u" }, { "bit_set.bits", "b" }, { "bit_set.count", "u" },
    { "bit_set.values", "u" }, { "bit_set.values_not_shown", "u" },
    -- notification
    { "bytes", "b" },
}

local f = {}
do
    local all = {}
    for _, entry in ipairs(LAYOUT) do
        local path, how = entry[1], entry[2]
        local abbrev = "res_mgr." .. path
        local field
        if how == "u" then
            field = ProtoField.uint32(abbrev, path, base.DEC)
        elseif how == "x32" then
            field = ProtoField.uint32(abbrev, path, base.HEX)
        elseif how == "x64" then
            field = ProtoField.uint64(abbrev, path, base.HEX)
        elseif how == "s" then
            field = ProtoField.string(abbrev, path)
        else
            field = ProtoField.bytes(abbrev, path)
        end
        f[path] = field
        all[#all + 1] = field
    end
    rm.fields = all
end

local ef_missing = ProtoExpert.new("res_mgr.missing", "Not captured",
                                   expert.group.UNDECODED, expert.severity.WARN)
local ef_malformed = ProtoExpert.new("res_mgr.malformed", "Malformed",
                                     expert.group.MALFORMED, expert.severity.ERROR)
rm.experts = { ef_missing, ef_malformed }

-- ---- Constants of the wire layout ---------------------------------------

local HEAD = 47              -- list message head
local STATUS_BLOCK = 16      -- magic, status, num_successful_res: then the flags
local NODE_COUNTS = 8        -- num_keys, num_nodes after the head
local EMPTY_SHOWN = 16       -- entries of no byte listed, as the decoder lists them
local VALUES_SHOWN = 256     -- current-state values listed
local NOTIF_SIZE = 1032
local MOST_LISTED = 65536    -- entries of a section put in the tree; then a count

-- The library's own statuses, named as res_mgr_status_name() names them.
local STATUS_NAMES = {
    [0x00000000] = "RES_MGR_OK",
    [0x41740002] = "RES_MGR_ERR_NO_MEMORY",
    [0x41740003] = "RES_MGR_ERR_BAD_ARGUMENT",
    [0x41740016] = "RES_MGR_ERR_MALFORMED",
}

local function pad8(n)
    return math.ceil(n / 8) * 8
end

-- ---- Bounds ------------------------------------------------------------
-- Every byte is taken through at(): a range past what was captured ends
-- the dissection of the message (CUT, caught in capture.dissector), so
-- what lies before it is shown and the rest is marked missing.

local CUT = {}
local cut_at = 0

local function at(tvb, offset, size)
    if offset + size > tvb:len() then
        cut_at = offset
        error(CUT, 0)
    end
    return tvb(offset, size)
end

-- ---- Pieces --------------------------------------------------------------

-- count entries of size bytes from offset; entries of no byte a few at a time
local function entries(tree, tvb, path, offset, count, size)
    local shown = math.min(count, MOST_LISTED)
    if size == 0 and count > EMPTY_SHOWN then
        shown = EMPTY_SHOWN
    end
    for i = 0, shown - 1 do
        tree:add(f[path], at(tvb, offset + i * size, size))
    end
    if shown < count then
        tree:add(f[path .. "_not_shown"], (count - shown))
    end
end

local function status(tree, tvb, prefix, offset)
    local value = at(tvb, offset, 4):uint()
    tree:add(f[prefix .. "status"], tvb(offset, 4))
    if STATUS_NAMES[value] ~= nil then
        tree:add(f[prefix .. "status_name"], tvb(offset, 4), STATUS_NAMES[value])
    end
end

-- The head, and the counts it gives.
local function list_head(tree, tvb)
    tree:add(f["magic_endian"], at(tvb, 0, 8))
    tree:add(f["version"], at(tvb, 8, 1), (tvb(8, 1):uint()))
    tree:add(f["resv"], at(tvb, 9, 4))
    tree:add(f["format"], at(tvb, 13, 4), (tvb(13, 4):uint()))
    tree:add(f["first_op.magic_endian"], at(tvb, 17, 8))
    for _, field in ipairs({ { "first_op.hix_id.type", 25, 4 }, { "first_op.hix_id.res_id", 29, 4 },
                             { "first_op.hix_id.zel_id", 33, 2 }, { "first_op.num_res", 35, 4 },
                             { "first_op.key_siz", 39, 4 }, { "first_op.val_siz", 43, 4 } }) do
        local range = at(tvb, field[2], field[3])
        tree:add(f[field[1]], range, (range:uint()))
    end
    return tvb(35, 4):uint(), tvb(39, 4):uint(), tvb(43, 4):uint()
end

local function status_block(tree, tvb, offset, num_res)
    local p = pad8(num_res)
    tree:add(f["payload.status_block.magic_endian"], at(tvb, offset, 8))
    status(tree, tvb, "payload.status_block.", offset + 8)
    local successful = at(tvb, offset + 12, 4)
    tree:add(f["payload.status_block.num_successful_res"], successful, (successful:uint()))
    entries(tree, tvb, "payload.status_block.invalid", offset + STATUS_BLOCK, num_res, 1)
    tree:add(f["payload.status_block.pad"], at(tvb, offset + STATUS_BLOCK + num_res, p - num_res))
end

-- What the counts need beyond the head, when the message is too short
-- for it: marked malformed.
local function short_of(tree, kind, len, need)
    tree:add_proto_expert_info(ef_malformed, string.format(
        "%s of %d bytes: its counts need %.0f", kind, len, need))
end

-- A list message of the kind, as far as its sections lie within len bytes.
local function list_message(kind, tree, tvb, len)
    if len < HEAD then
        -- What there is of the head, then why it stops.
        local ok, problem = pcall(list_head, tree, tvb)
        if not ok and problem ~= CUT then
            error(problem, 0)
        end
        short_of(tree, kind, len, HEAD)
        return
    end
    local num_res, key_siz, val_siz = list_head(tree, tvb)
    local remaining = len - HEAD
    local k = num_res * key_siz
    local status_end = k + STATUS_BLOCK + pad8(num_res)
    local full_end = status_end + num_res * val_siz
    if kind == "alloc-request" or kind == "free-request" then
        if k <= remaining then
            entries(tree, tvb, "payload.res_key", HEAD, num_res, key_siz)
        else
            short_of(tree, kind, len, HEAD + k)
        end
    elseif kind == "suggested-request" or kind == "alloc-reply" or kind == "free-reply" then
        local values = kind == "alloc-reply" and "payload.res_idx" or "payload.res_value"
        if status_end <= remaining then
            entries(tree, tvb, "payload.res_key", HEAD, num_res, key_siz)
            status_block(tree, tvb, HEAD + k, num_res)
            if kind ~= "free-reply" and full_end <= remaining then
                entries(tree, tvb, values, HEAD + status_end, num_res, val_siz)
            elseif kind ~= "free-reply" then
                short_of(tree, kind, len, HEAD + full_end)
            end
        else
            short_of(tree, kind, len, HEAD + status_end)
        end
    elseif kind == "node-bitmap-reply" then
        if NODE_COUNTS <= remaining then
            local num_keys = at(tvb, HEAD, 4):uint()
            local num_nodes = at(tvb, HEAD + 4, 4):uint()
            local size = math.ceil(num_nodes / 8)
            if size * num_keys <= remaining - NODE_COUNTS then
                tree:add(f["num_keys"], tvb(HEAD, 4), (num_keys))
                tree:add(f["num_nodes"], tvb(HEAD + 4, 4), (num_nodes))
                entries(tree, tvb, "node_bmp", HEAD + NODE_COUNTS, num_keys, size)
            else
                short_of(tree, kind, len, HEAD + NODE_COUNTS + size * num_keys)
            end
        else
            short_of(tree, kind, len, HEAD + NODE_COUNTS)
        end
    end
end

local function number(tree, tvb, path, offset, size)
    local range = at(tvb, offset, size)
    tree:add(f[path], range, (range:uint()))
end

-- The set bits of a bit set of `capacity` bits at offset, in order.
local function set_bits(tvb, offset, capacity)
    local found = {}
    for byte = 0, math.ceil(capacity / 8) - 1 do
        local bits = at(tvb, offset + byte, 1):uint()
        if bits ~= 0 then
            for bit = 0, 7 do
                local index = byte * 8 + bit
                if index < capacity and bit32.btest(bits, bit32.rshift(0x80, bit)) then
                    found[#found + 1] = index
                end
            end
        end
    end
    return found
end

-- The fixed layouts' sizes: what a message of the kind needs at least.
local FIXED_SIZE = {
    ["free-all-request"] = 18, ["state-request"] = 10, ["free-all-reply"] = 4,
    ["state-reply"] = 18, ["notification"] = NOTIF_SIZE,
}

local function fixed_message(kind, tree, tvb, len)
    local need = FIXED_SIZE[kind]
    if need ~= nil and len < need then
        short_of(tree, kind, len, need)
        return
    end
    if kind == "free-all-request" then
        tree:add(f["magic_endian"], at(tvb, 0, 8))
        number(tree, tvb, "hix_id.type", 8, 4)
        number(tree, tvb, "hix_id.res_id", 12, 4)
        number(tree, tvb, "hix_id.zel_id", 16, 2)
    elseif kind == "state-request" then
        number(tree, tvb, "zel_id", 0, 2)
        number(tree, tvb, "res_id", 2, 4)
        number(tree, tvb, "query_type", 6, 4)
    elseif kind == "free-all-reply" then
        status(tree, tvb, "", 0)
    elseif kind == "state-reply" then
        number(tree, tvb, "zel_id", 0, 2)
        number(tree, tvb, "res_id", 2, 4)
        number(tree, tvb, "base", 10, 4)
        status(tree, tvb, "", 14)
        -- Only a reply with status 0 carries a bit set: capacity, then the bits.
        if tvb(14, 4):uint() ~= 0 then
            return
        end
        if len < 24 then
            short_of(tree, kind, len, 24)
            return
        end
        local capacity = at(tvb, 20, 4):uint()
        local size = math.ceil(capacity / 8)
        if size > len - 24 then
            short_of(tree, kind, len, 24 + size)
            return
        end
        local base_value = tvb(10, 4):uint()
        local found = set_bits(tvb, 24, capacity)
        tree:add(f["bit_set.capacity"], tvb(20, 4), (capacity))
        tree:add(f["bit_set.bits"], tvb(24, size))
        tree:add(f["bit_set.count"], tvb(24, size), (#found))
        local listed = math.min(#found, VALUES_SHOWN)
        for i = 1, listed do
            -- base + index, wrapping at 2^32
            tree:add(f["bit_set.values"], ((base_value + found[i]) % 4294967296))
        end
        if listed < #found then
            tree:add(f["bit_set.values_not_shown"], (#found - listed))
        end
    elseif kind == "notification" then
        tree:add(f["bytes"], at(tvb, 0, NOTIF_SIZE))
    end
end

-- ---- Which message it is ------------------------------------------------
-- From the capture head (direction, opcode) and, for list messages, the
-- length and counts, as the service tells its requests apart. A list
-- message cut inside its head is named by its direction alone.

local function kind_of(what, opcode, tvb, len)
    if what == 3 then
        return "notification"
    end
    local request = what == 1
    if opcode == 0x4c05 then
        if len < HEAD or tvb == nil or tvb:len() < HEAD then
            return request and "alloc-request" or "alloc-reply"
        end
        local num_res, key_siz, val_siz = tvb(35, 4):uint(), tvb(39, 4):uint(), tvb(43, 4):uint()
        if not request then
            return val_siz == 0 and "free-reply" or "alloc-reply"
        end
        local k = num_res * key_siz
        if len == HEAD + k then
            return val_siz == 0 and "free-request" or "alloc-request"
        end
        if len == HEAD + k + STATUS_BLOCK + pad8(num_res) + num_res * val_siz then
            return "suggested-request"
        end
        return "alloc-request"
    end
    local kinds = {
        [0x4c06] = { "free-all-request", "free-all-reply" },
        [0x4c07] = { "state-request", "state-reply" },
        [0x4c09] = { "contention-query", "node-bitmap-reply" },
    }
    local pair = kinds[opcode]
    if pair == nil then
        return nil
    end
    return request and pair[1] or pair[2]
end

local LIST_KINDS = {
    ["alloc-request"] = true, ["free-request"] = true, ["suggested-request"] = true,
    ["contention-query"] = true, ["alloc-reply"] = true, ["free-reply"] = true,
    ["node-bitmap-reply"] = true,
}

-- ---- Dissection -----------------------------------------------------------

-- Runs dissect(); a range past what was captured ends it, marked missing
-- on tree. Any other error is the dissector's own fault: raised again.
-- `captured` of `reported` bytes (a subset's own lengths are what was captured).
local function as_captured(tree, captured, reported, dissect)
    local ok, problem = pcall(dissect)
    if ok then
        return
    end
    if problem ~= CUT then
        error(problem, 0)
    end
    tree:add_proto_expert_info(ef_missing, string.format(
        "cut at the snap length: %d of %d bytes captured, nothing from offset %d on shown",
        captured, reported, cut_at))
end

local function capture_head(head, tvb)
    head:add(cf.version, at(tvb, 0, 1))
    head:add(cf.what, at(tvb, 1, 1))
    head:add(cf.zel_id, at(tvb, 2, 2))
    head:add(cf.opcode, at(tvb, 4, 4))
    head:add(cf.status, at(tvb, 8, 4))
    head:add(cf.delay_ms, at(tvb, 12, 4))
end

function capture.dissector(tvb, pinfo, tree)
    if tvb:len() < 2 or tvb(0, 1):uint() ~= 1 then
        return 0
    end
    local what = tvb(1, 1):uint()
    if WHAT[what] == nil then
        return 0
    end
    pinfo.cols.protocol = "RES_MGR"
    if tvb:len() < HEAD_SIZE then
        -- The capture head itself is cut (or short): what there is of it.
        local head = tree:add(capture, tvb())
        if tvb:reported_len() < HEAD_SIZE then
            head:add_proto_expert_info(ef_malformed, string.format(
                "a capture head of %d bytes, not %d", tvb:reported_len(), HEAD_SIZE))
        end
        as_captured(head, tvb:len(), tvb:reported_len(), function() capture_head(head, tvb) end)
        pinfo.cols.info = string.format("%s, cut in the capture head", WHAT[what])
        return tvb:len()
    end
    local opcode = tvb(4, 4):uint()
    local zel_id = tvb(2, 2):uint()

    local head = tree:add(capture, tvb(0, HEAD_SIZE))
    capture_head(head, tvb)

    -- The message's true length: a packet may be cut at the snap length,
    -- and a part beyond what was captured shows as such.
    local len = tvb:reported_len() - HEAD_SIZE
    local message = tvb:len() > HEAD_SIZE and tvb(HEAD_SIZE):tvb() or nil
    local kind = kind_of(what, opcode, message, len)
    local info = string.format("%s, partition %d, opcode 0x%04x", WHAT[what], zel_id, opcode)
    if kind ~= nil then
        info = info .. ": " .. kind
    end
    pinfo.cols.info = info
    if kind == nil then
        return tvb:len()
    end
    local body = message ~= nil and tree:add(rm, message) or tree:add(rm)
    body:add(f["kind"], kind)
    body:add(f["length"], len)
    if message == nil then
        if len > 0 then
            body:add_proto_expert_info(ef_missing, string.format(
                "cut at the snap length: none of the message's %d bytes captured", len))
        end
        return tvb:len()
    end
    as_captured(body, message:len(), len, function()
        if LIST_KINDS[kind] then
            list_message(kind, body, message, len)
        else
            fixed_message(kind, body, message, len)
        end
    end)
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, capture)
