# Shared by the product-command stand-ins (sourced, not a command): node
# look-ups in the cluster definition. Shell built-ins only.
#   node_record NAME [FILE]  sets along, dlong, ashort, ip, num, level, release for the member that
#                            NAME designates (number, any name, or address) in FILE
#                            (default /var/zelt/gen/qzsdrfs); status 1 for none
#   this_node                prints this node's admin long name (the member whose
#                            number zelt.cfg gives as myNodeConfigNumber); status 1
#                            when there is none
node_record() {
    nr_file=${2:-/var/zelt/gen/qzsdrfs}
    [ -n "$1" ] && [ -f "$nr_file" ] || return 1
    while IFS=: read -r f0 f1 f2 f3 num dshort ip along f8 f9 f10 f11 f12 f13 dlong ashort level release rest; do
        [ "$f2" = 20_MEMBER_NODE ] || continue
        for n in "$num" "$dshort" "$ip" "$along" "$dlong" "$ashort"; do
            [ -n "$n" ] && [ "$n" = "$1" ] && return 0
        done
    done < "$nr_file"
    return 1
}

this_node() {
    tn_number=
    [ -f /var/zelt/gen/zelt.cfg ] || return 1
    while read -r k v; do
        [ "$k" = myNodeConfigNumber ] && tn_number=$v && break
    done < /var/zelt/gen/zelt.cfg
    node_record "$tn_number" || return 1
    printf '%s\n' "$along"
}
