-- Headless (ardour7-lua) half of ardour_editor_test.sh.
-- usage: ardour7-lua editor_session.lua SESSION_DIR SNAPSHOT PLUGIN_NAME_OR_UID [CHANNELS]
-- Creates a session on the Dummy backend with one audio track that carries the
-- VST3 plug-in, saves it, and prints the route and processor IDs that the GUI
-- needs to name the plug-in window ("P-<route-id>-<processor-id>").
-- luasession only reads the VST3 cache (no discovery): run ardour-vst3-scanner first.
local dir, snap, plug, nch = arg[1], arg[2], arg[3], tonumber (arg[4] or "2")
if not (dir and snap and plug) then
	print ("HARNESS-ERROR: usage: editor_session.lua DIR SNAPSHOT PLUGIN [CHANNELS]")
	quit ()
	return
end

if not create_session (dir, snap, 48000) then
	print ("HARNESS-ERROR: create_session failed for " .. dir)
	quit ()
	return
end

local tl = Session:new_audio_track (nch, nch, nil, 1, "PluginTrack",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tl:front ()

local p = ARDOUR.LuaAPI.new_plugin (Session, plug, ARDOUR.PluginType.VST3, "")
if p:isnil () then
	print ("HARNESS-ERROR: VST3 plug-in not found in Ardour's cache: " .. plug)
	for pi in ARDOUR.LuaAPI.list_plugins ():iter () do
		if pi.type == ARDOUR.PluginType.VST3 then
			print ("HARNESS-INFO: known VST3: " .. pi.name .. " uid=" .. pi.unique_id)
		end
	end
	close_session ()
	quit ()
	return
end

if track:add_processor_by_index (p, 0, nil, true) ~= 0 then
	print ("HARNESS-ERROR: could not add the plug-in to the track (I/O configuration?)")
	close_session ()
	quit ()
	return
end

print ("HARNESS: route-id " .. track:to_stateful ():id ():to_s ())
print ("HARNESS: processor-id " .. p:to_stateful ():id ():to_s ())
print ("HARNESS: plugin-name " .. p:display_name ())
Session:save_state ("", false, false, false, false, false)
print ("HARNESS: saved")
close_session ()
