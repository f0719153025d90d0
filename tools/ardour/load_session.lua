-- Headless (ardour7-lua) half of ardour_editor_load.sh.
-- usage: ardour7-lua load_session.lua SESSION_DIR SNAPSHOT PLUGIN_NAME_OR_UID [silent1]
-- A session on the Dummy backend with three mono tracks "Talk1".."Talk3", each
--   [Talk Generator (seed k)] -> plug-in (group A)
-- with silent1, the generator of Talk1 gives silence.
-- saved, with every track's route and plug-in processor IDs printed ("HARNESS: track k <route> <proc>")
-- for the GUI's window names ("P-<route>-<proc>").
local dir, snap, plug, variant = arg[1], arg[2], arg[3], arg[4]
local function fail (msg)
	print ("HARNESS-ERROR: " .. msg)
	if Session then close_session () end
	quit ()
end
if not (dir and snap and plug) then return fail ("usage: load_session.lua DIR SNAPSHOT PLUGIN") end
if not create_session (dir, snap, 48000) then return fail ("create_session failed for " .. dir) end

for k = 1, 3 do
	local tl = Session:new_audio_track (1, 1, nil, 1, "Talk" .. k,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tl:front ()
	local gen = ARDOUR.LuaAPI.new_luaproc (Session, "Talk Generator")
	if gen:isnil () then return fail ("Lua DSP 'Talk Generator' not found (scripts folder?)") end
	if track:add_processor_by_index (gen, 0, nil, true) ~= 0 then return fail ("insert generator") end
	ARDOUR.LuaAPI.set_processor_param (gen, 0, k)
	if k == 1 and variant == "silent1" then ARDOUR.LuaAPI.set_processor_param (gen, 1, 1) end
	local p = ARDOUR.LuaAPI.new_plugin (Session, plug, ARDOUR.PluginType.VST3, "")
	if p:isnil () then return fail ("VST3 plug-in not found in Ardour's cache: " .. plug) end
	if track:add_processor_by_index (p, 1, nil, true) ~= 0 then return fail ("insert the plug-in on track " .. k) end
	print (string.format ("HARNESS: track %d %s %s", k, track:to_stateful ():id ():to_s (),
		p:to_stateful ():id ():to_s ()))
end
Session:save_state ("", false, false, false, false, false)
print ("HARNESS: saved")
close_session ()
