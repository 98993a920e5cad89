# Fish completion for trellisan(1). The input prefix completes as a file
# name, as fish does by default.
complete -c trellisan -s p -l pad -x -d 'Transparent border; frame sheets: columns right of every cell'
complete -c trellisan -s o -l output -r -F -d 'Base name of the outputs (DIR/ and a name prefix)'
complete -c trellisan -s h -l help -d 'Write "Got 104"; the help when there is no prefix'
complete -c trellisan -s x -l framex -x -d 'Cells across a frame sheet'
complete -c trellisan -s y -l framey -x -d 'Cells down a frame sheet'
complete -c trellisan -s t -l transparentcolor -x -d 'Also treat this opaque colour (R,G,B) as transparent'
complete -c trellisan -l data -r -F -d 'Also write where each frame sits, as JSON for game engines'
complete -c trellisan -l alpha -x -d 'Pixels of this alpha or less count as transparent (0 to 254)'
complete -c trellisan -l clear-key -d 'Write pixels of the -t colour as fully transparent'
complete -c trellisan -l bleed -x -d 'Rounds of edge colour spread into transparent pixels (0 to 4096)'
complete -c trellisan -l dry-run -d 'Read and check everything, show what would be written, write nothing'
complete -c trellisan -l version -d 'Show the version and stop'
