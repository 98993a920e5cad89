# Bash completion for trellisan(1): its options, and file names for the
# input prefix and the output base.

_trellisan() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # The options in the help's order; those that take a value end in '='.
  local options='-p --pad= -o --output= -h --help -x --framex= -y --framey= -t --transparentcolor=
    --data= --format= --alpha= --clear-key --bleed= --dry-run --version'
  case $prev in
    -o | --output | --data)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W 'phaser3 json-hash godot' -- "$cur"))
      return
      ;;
    -p | --pad | -x | --framex | -y | --framey | -t | --transparentcolor | --alpha | --bleed)
      COMPREPLY=()
      return
      ;;
  esac
  case $cur in
    --output=* | --data=*)
      COMPREPLY=($(compgen -f -- "${cur#--*=}"))
      ;;
    --format=*)
      COMPREPLY=($(compgen -W 'phaser3 json-hash godot' -- "${cur#--*=}"))
      ;;
    --*=*)
      COMPREPLY=()
      ;;
    -*)
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
      # An option that takes its value after '=' goes on without a space.
      [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace
      ;;
    *)
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
  esac
}
complete -o filenames -F _trellisan trellisan
