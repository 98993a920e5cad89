# The engine test's script: loads each case's SpriteFrames, as a game does,
# and draws every frame of every animation with an AnimatedSprite2D at
# (0, 0) in a transparent SubViewport of the frame's original size. It
# reports on standard output, a JSON object a line behind "TRELLISAN ":
# each animation with its frame count, then each frame's pixels; the page
# passes them to the harness, and the test compares.
extends Node


func report(fields: Dictionary) -> void:
	print("TRELLISAN " + JSON.stringify(fields))


func fail(message: String) -> void:
	report({"failure": message})


func _ready() -> void:
	var cases = JSON.parse_string(FileAccess.get_file_as_string("res://cases.json"))
	if not cases is Array:
		fail("no case list")
		return
	for k in cases.size():
		var frames = load(cases[k])
		if not frames is SpriteFrames:
			fail("cannot load %s as SpriteFrames" % cases[k])
			return
		for animation in frames.get_animation_names():
			var count: int = frames.get_frame_count(animation)
			report({"case": k, "animation": animation, "count": count})
			for i in count:
				var size := Vector2i(frames.get_frame_texture(animation, i).get_size())
				var viewport := SubViewport.new()
				viewport.size = size
				viewport.transparent_bg = true
				viewport.disable_3d = true
				viewport.render_target_update_mode = SubViewport.UPDATE_ALWAYS
				var sprite := AnimatedSprite2D.new()
				sprite.sprite_frames = frames
				sprite.animation = animation
				sprite.frame = i
				sprite.centered = false
				viewport.add_child(sprite)
				add_child(viewport)
				# Drawn in the frame after it joins the tree; read after that.
				await RenderingServer.frame_post_draw
				await RenderingServer.frame_post_draw
				var image := viewport.get_texture().get_image()
				image.convert(Image.FORMAT_RGBA8)
				report({
					"case": k, "animation": animation, "index": i,
					"width": image.get_width(), "height": image.get_height(),
					"rgba": Marshalls.raw_to_base64(image.get_data()),
				})
				viewport.queue_free()
	report({"done": true})
