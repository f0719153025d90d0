-- ardour7-lua script: a headless session (Dummy backend) with N microphone tracks (track 1 stereo,
-- the others mono), each
--   [Test Track Player] -> [processor under test] -> [Test Track Recorder] -> fader -> master
-- The transport rolls over the signals in real time (Dummy backend); every track's output, as its
-- recorder kept it, is then written to one N-channel float WAV (channel k = track k), which
-- automix_audio.py checks. (Ardour 7.3's own exporter is not used: run headless it corrupts its
-- heap in a good share of runs, even on an empty session.)
--
-- args: mode workdir signals plugin tracks
--   mode     "create": new session, play and write "first" with default settings, then set the
--                      saved values, save the session
--            "reload": open the saved session, check the saved values came back, play and write
--                      "reloaded"
--   workdir  session folder; the WAV files go to its existing subfolder "export"
--   signals  folder with in1.f32 .. inN.f32 (mono raw float, 48 kHz)
--   plugin   VST3 class name, or "stand-in" for Ardour's own "ACE Amplifier"
--   tracks   number of tracks (3 or more)
-- Writes workdir/<mode>.ok as its last step; any failure is an error() before that.

local mode     = assert (arg[1], "arg 1: mode")
local workdir  = assert (arg[2], "arg 2: work dir")
local sigdir   = assert (arg[3], "arg 3: signals dir")
local plugname = assert (arg[4], "arg 4: plug-in name")
local ntracks  = assert (tonumber (arg[5]), "arg 5: number of tracks")
local RATE     = 48000
local standin  = plugname == "stand-in"
local HOLD     = 15 * RATE  -- samples the player and recorder scripts hold per channel

-- Parameter values stored with the session: per track, index -> plain value. Range is group-wide:
-- it is set on track 1 only (shown) and the other instances of the group follow it by themselves.
local saved, shown = {}, {}
for t = 1, ntracks do
	if standin then
		saved[t] = { [0] = -6 }              -- ACE Amplifier gain, dB
		shown[t] = { [0] = -6 }
	else
		saved[t] = { [1] = 14 }              -- Range
		shown[t] = t == 1 and { [1] = 14 } or {}
	end
end
if not standin then
	saved[2][3], shown[2][3] = 3, 3         -- Weight
	saved[3][8], shown[3][8] = -55, -55     -- Voice Floor
	saved[3][10], shown[3][10] = 1, 1       -- Auto Noise Floor
end
local EXPECT_NAMES = { [0] = "Bypass", "Range", "Group", "Weight", "Priority", "Ride", "Target",
	"Input", "Voice Floor", "Output", "Auto Noise Floor" }

local function fail (msg) error ("FAIL: " .. msg, 0) end

local function fill_player (player, path)
	local f = io.open (path, "rb")
	if not f then fail ("cannot read " .. path) end
	local data = f:read ("a"); f:close ()
	local n = #data // 4
	local shm = player:to_insert ():plugin (0):to_luaproc ():shmem ()
	-- the player sized its memory in dsp_init; it plays nothing while the count is 0
	if n > HOLD then fail (path .. " is longer than the player holds") end
	shm:atomic_set_int (0, 0)
	local a = shm:to_float (1):array ()
	local CH = 512
	local fmt = "<" .. string.rep ("f", CH)
	local i = 0
	while i + CH <= n do
		local v = { string.unpack (fmt, data, 1 + 4 * i) }
		for j = 1, CH do a[i + j] = v[j] end
		i = i + CH
	end
	while i < n do
		a[i + 1] = string.unpack ("<f", data, 1 + 4 * i)
		i = i + 1
	end
	shm:atomic_set_int (0, n)
	return n
end

-- Rolls the transport from 0 over len samples in real time, then writes what each track's
-- recorder kept to workdir/export/<name>.wav.
local function play_and_write (tracks, name, len)
	for t = 1, ntracks do
		tracks[t].rec:to_insert ():plugin (0):to_luaproc ():shmem ():atomic_set_int (0, 0)
	end
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	local waited = 0
	while Session:transport_sample () ~= 0 or Session:transport_rolling () do
		ARDOUR.LuaAPI.usleep (10000); waited = waited + 1
		if waited > 6000 then fail ("transport did not go to the start") end
	end
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	-- generous wall-clock limit: the Dummy backend runs in real time, a loaded machine is slower
	local limit = 100 * (3 * len / RATE + 20)
	waited = 0
	while Session:transport_sample () < len + RATE // 10 do
		ARDOUR.LuaAPI.usleep (10000); waited = waited + 1
		if waited > limit then fail ("transport stuck at " .. Session:transport_sample ()) end
	end
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	waited = 0
	while Session:transport_rolling () do
		ARDOUR.LuaAPI.usleep (10000); waited = waited + 1
		if waited > 6000 then fail ("transport did not stop") end
	end
	ARDOUR.LuaAPI.usleep (50000) -- the recorders' last cycle is over

	local data = {}
	for t = 1, ntracks do
		local shm = tracks[t].rec:to_insert ():plugin (0):to_luaproc ():shmem ()
		local kept = shm:atomic_get_int (0)
		if kept < len then fail (string.format ("track %d: recorder kept %d of %d samples", t, kept, len)) end
		data[t] = shm:to_float (1):array ()
		if tracks[t].channels == 2 then
			-- the same signal went into both channels (or a mono one fed both): the same must come
			-- out of both
			local right = shm:to_float (1 + HOLD):array ()
			local worst = 0
			for i = 1, len do worst = math.max (worst, math.abs (right[i] - data[t][i])) end
			print (string.format ("track %d: left and right differ by at most %g", t, worst))
			if worst > 1e-6 then fail ("track " .. t .. ": left and right channels differ by " .. worst) end
		end
	end
	-- RIFF/WAVE, format 3 (IEEE float), 32 bit, ntracks channels
	local bytes = len * ntracks * 4
	local parts = { string.pack ("<c4I4c4c4I4I2I2I4I4I2I2c4I4", "RIFF", 36 + bytes, "WAVE", "fmt ", 16, 3,
		ntracks, RATE, RATE * ntracks * 4, ntracks * 4, 32, "data", bytes) }
	local CH = 1024
	local row = "<" .. string.rep ("f", ntracks)
	local frame = {}
	for i0 = 1, len, CH do
		local block = {}
		for i = i0, math.min (len, i0 + CH - 1) do
			for t = 1, ntracks do frame[t] = data[t][i] end
			block[#block + 1] = string.pack (row, table.unpack (frame, 1, ntracks))
		end
		parts[#parts + 1] = table.concat (block)
	end
	local path = workdir .. "/export/" .. name .. ".wav"
	local f = io.open (path, "wb")
	if not f then fail ("cannot write " .. path) end
	f:write (table.concat (parts)); f:close ()
	data = nil
	print (string.format ("wrote %s (%d tracks, %.1f s)", path, ntracks, len / RATE))
end

-- Every saved value, as Ardour's control and as the plug-in reports it. Returns a failure text,
-- or nil when all agree; prints the values when asked.
local function values_differ (tracks, where, show)
	for t = 1, ntracks do
		local p = tracks[t].plug
		local plug = p:to_insert ():plugin (0)
		for idx, want in pairs (saved[t]) do
			local host = ARDOUR.LuaAPI.get_processor_param (p, idx, true)
			local own = ARDOUR.LuaAPI.get_plugin_insert_param (p:to_insert (), idx, true)
			if show then
				print (string.format ("%s: track %d param %d '%s' host %g plug-in %g (want %g)", where, t, idx,
					plug:parameter_label (idx), host, own, want))
			end
			if math.abs (host - want) > 0.05 or math.abs (own - want) > 0.05 then
				return string.format ("track %d parameter %d is %g / %g after %s, want %g", t, idx, host, own, where, want)
			end
		end
	end
	return nil
end

-- The instances follow a group-wide change on their own timer: with wait, up to 60 s for it (a loaded
-- machine delays the timers).
local function check_values (tracks, where, wait)
	for _ = 1, wait and 1200 or 0 do
		if not values_differ (tracks, where, false) then break end
		ARDOUR.LuaAPI.usleep (50000)
	end
	local err = values_differ (tracks, where, true)
	if err then fail (err) end
end

local function describe (plug)
	local n = plug:parameter_count ()
	print ("plug-in:", plug:name (), "parameters:", n)
	for i = 0, n - 1 do
		local _, pd = plug:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
		print (string.format ("  %d '%s' [%g .. %g] default %g", i, plug:parameter_label (i),
			pd[2].lower, pd[2].upper, pd[2].normal))
	end
	if standin then return end
	if n < 11 then fail ("expected 11 parameters, found " .. n) end
	for i = 0, 10 do
		if plug:parameter_label (i) ~= EXPECT_NAMES[i] then
			fail (string.format ("parameter %d is '%s', want '%s'", i, plug:parameter_label (i), EXPECT_NAMES[i]))
		end
	end
end

local function new_processor ()
	if standin then
		return ARDOUR.LuaAPI.new_luaproc (Session, "ACE Amplifier")
	end
	return ARDOUR.LuaAPI.new_plugin (Session, plugname, ARDOUR.PluginType.VST3, "")
end

local tracks = {}

local function build ()
	local m = Session:master_out ()
	for t = 1, ntracks do
		-- track 1 is stereo (the plug-in runs 2-in 2-out there), the others mono
		local ch = t == 1 and 2 or 1
		local tl = Session:new_audio_track (ch, ch, nil, 1, "Mic " .. t,
			ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		if tl:size () ~= 1 then fail ("could not create track " .. t) end
		local tr = tl:front ()
		tl = nil
		local gen = ARDOUR.LuaAPI.new_luaproc (Session, "Test Track Player")
		if gen:isnil () then fail ("Lua DSP 'Test Track Player' not found (scripts folder?)") end
		if tr:add_processor_by_index (gen, 0, nil, true) ~= 0 then fail ("insert player") end
		local p = new_processor ()
		if p:isnil () then fail ("processor '" .. plugname .. "' not found (scanner cache?)") end
		if tr:add_processor_by_index (p, 1, nil, true) ~= 0 then fail ("insert processor on track " .. t) end
		local rec = ARDOUR.LuaAPI.new_luaproc (Session, "Test Track Recorder")
		if rec:isnil () then fail ("Lua DSP 'Test Track Recorder' not found (scripts folder?)") end
		if tr:add_processor_by_index (rec, 2, nil, true) ~= 0 then fail ("insert recorder") end
		-- Ardour widens a mono track to the plug-in's stereo outputs; two outputs go to the master's
		-- left and right, a single one alternately left or right
		local nout = tr:n_outputs ():n_audio ()
		for c = 0, nout - 1 do
			local out = tr:output ():audio (c)
			out:disconnect_all ()
			local to = m:input ():audio (nout == 2 and c or (t - 1) % 2):name ()
			if out:connect (to) ~= 0 then fail ("connect track " .. t) end
		end
		tracks[t] = { route = tr, player = gen, plug = p, rec = rec, channels = nout }
	end
end

local function find ()
	for t = 1, ntracks do
		local tr = Session:route_by_name ("Mic " .. t)
		if tr:isnil () then fail ("track 'Mic " .. t .. "' missing after reload") end
		local gen, p, rec = tr:nth_plugin (0), tr:nth_plugin (1), tr:nth_plugin (2)
		if gen:isnil () or p:isnil () or rec:isnil () then fail ("processors missing on track " .. t .. " after reload") end
		if p:display_name () ~= (standin and "ACE Amplifier" or plugname) then
			fail ("track " .. t .. " holds '" .. p:display_name () .. "' after reload")
		end
		tracks[t] = { route = tr, player = gen, plug = p, rec = rec, channels = tr:n_outputs ():n_audio () }
	end
	if tracks[1].route:n_inputs ():n_audio () ~= 2 then fail ("track 1 is no longer stereo after reload") end
end

local function run ()
	local len = 0
	if mode == "create" then
		build ()
	else
		find ()
	end
	if Session:nominal_sample_rate () ~= RATE then fail ("session runs at " .. Session:nominal_sample_rate ()) end
	describe (tracks[1].plug:to_insert ():plugin (0))
	for t = 1, ntracks do
		-- one instance per track: a plug-in copied per channel would be several microphones
		local pi = tracks[t].plug:to_insert ()
		local count = pi:get_count ()
		print (string.format ("track %d: %d in / %d out, processor %d in / %d out, %d instance(s)", t,
			tracks[t].route:n_inputs ():n_audio (), tracks[t].route:n_outputs ():n_audio (),
			pi:natural_input_streams ():n_audio (), pi:natural_output_streams ():n_audio (), count))
		if count ~= 1 then fail ("track " .. t .. " runs " .. count .. " instances of the processor") end
	end
	if not standin then
		for t = 1, ntracks do
			local g = ARDOUR.LuaAPI.get_processor_param (tracks[t].plug, 2, true)
			if g ~= 0 then fail ("track " .. t .. " is not in group A (Group = " .. g .. ")") end
		end
	end
	for t = 1, ntracks do
		len = math.max (len, fill_player (tracks[t].player, string.format ("%s/in%d.f32", sigdir, t)))
	end
	if mode == "create" then
		if standin then
			for t = 1, ntracks do
				for idx, v in pairs (saved[t]) do ARDOUR.LuaAPI.set_processor_param (tracks[t].plug, idx, v) end
			end
		end
		play_and_write (tracks, "first", len)
		for t = 1, ntracks do
			for idx, v in pairs (shown[t]) do
				if not ARDOUR.LuaAPI.set_processor_param (tracks[t].plug, idx, v) then
					fail ("set parameter " .. idx .. " on track " .. t)
				end
			end
		end
		check_values (tracks, "setting", true)
		if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("save_state") end
	else
		check_values (tracks, "reload", false)
		play_and_write (tracks, "reloaded", len)
	end
end

if mode == "create" then
	assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
	-- tracks are wired by hand: no automatic connections racing the script
	ARDOUR.config ():set_output_auto_connect (ARDOUR.AutoConnectOption.ManualConnect)
	ARDOUR.config ():set_input_auto_connect (ARDOUR.AutoConnectOption.ManualConnect)
	if not create_session (workdir .. "/session", "automix", RATE) then fail ("create_session") end
elseif mode == "reload" then
	assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
	if not load_session (workdir .. "/session", "automix") then fail ("load_session") end
else
	fail ("unknown mode " .. mode)
end

local ok, err = pcall (run)
-- Lua must hold no route or processor past close_session (else a late ~Route may crash Ardour).
tracks = nil
collectgarbage (); collectgarbage ()
close_session ()
if not ok then
	print (err)
	error (err, 0)
end
local f = assert (io.open (workdir .. "/" .. mode .. ".ok", "w"))
f:write ("ok\n"); f:close ()
print ("session step '" .. mode .. "' done")
